// Where the browser tests find the built pages and the tools, and where they leave their output.
// CTest sets each through the environment; run by hand from ui/, the defaults name the test build.
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const UI_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const testBuild = resolve(UI_DIR, "../build/test");

export const APP_DIST = process.env.QV_UI_DIST ?? join(testBuild, "ui-dist");
export const POLICY_TOOL = process.env.QV_PAGE_POLICY ?? join(testBuild, "bin/qv-page-policy");
export const ARTIFACTS = process.env.QV_ARTIFACTS ?? join(testBuild, "artifacts");
export const WORK = process.env.QV_BROWSER_WORK ?? join(testBuild, "ui-browser");
export const KIT_DIST = join(WORK, "kit");
export const MEDIA_DIST = join(WORK, "media");
export const STAND_IN_JS = join(WORK, "stand-in.js");
export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
