// Builds what the browser tests load besides the built page: the stand-in bridge as one plain
// script, and the kit showcase page.
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { build } from "vite";
import { APP_DIST, KIT_DIST, MEDIA_DIST, POLICY_TOOL, STAND_IN_JS, UI_DIR, WORK } from "./paths";

export default async function setup() {
  for (const [what, path] of [
    ["the built page", join(APP_DIST, "index.html")],
    ["the policy tool", POLICY_TOOL],
  ]) {
    if (!existsSync(path)) throw new Error(`${what} is missing (${path}): build the test tree first (make build-test)`);
  }
  mkdirSync(WORK, { recursive: true });
  await build({ configFile: join(UI_DIR, "vite.standin.config.ts"), root: UI_DIR, logLevel: "warn", build: { outDir: WORK, emptyOutDir: false } });
  if (!existsSync(STAND_IN_JS)) throw new Error("the stand-in bridge did not build");
  await build({ configFile: join(UI_DIR, "vite.kit.config.ts"), logLevel: "warn", build: { outDir: KIT_DIST, emptyOutDir: true } });
  // The media lab is timed by the grid benchmark: React's production build, as in the page (the
  // test runner's own environment says "test").
  const env = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  try {
    await build({ configFile: join(UI_DIR, "vite.media.config.ts"), logLevel: "warn", build: { outDir: MEDIA_DIST, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = env;
  }
}
