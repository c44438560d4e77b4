// The browser harness: one headless Chromium per test file, the built page (or the kit showcase,
// or the media lab) served on 127.0.0.1 under the shell's content-security policy, the stand-in
// bridge injected before the page's own scripts. A run fails on any policy violation, uncaught
// error, console error or failed request, and on any critical or serious accessibility finding of
// a screen it shot or audited (audit.ts).
//
//   const browser = useBrowser();
//   it("shows the sign-in screen", async () => {
//     const run = await browser.open({ bridge: { answers: { session_info: { value: null } } } });
//     await run.page.getByRole("button", { name: "Sign in" }).waitFor();
//     await run.screenshots("sign-in");           // artifacts/sign-in-light.png, sign-in-dark.png
//                                                 // (the screen audited in both themes first)
//     await run.audit("sign-in-menu");            // a screen not worth a picture: the audit alone
//     await run.close();                          // throws with every problem seen
//   });
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { auditPage, describeFinding } from "./audit";
import { APP_DIST, ARTIFACTS, CHROMIUM, KIT_DIST, MEDIA_DIST, STAND_IN_JS } from "./paths";
import { serveSite, type StaticSite } from "./server";

export type Theme = "light" | "dark";

export interface OpenOptions {
  // "app": the built page; "kit": the kit showcase; "media": the media lab.
  site?: "app" | "kit" | "media";
  // Path and query on the site.
  path?: string;
  // The stand-in bridge's script (answers per command, media base, web origin …), passed as JSON.
  bridge?: Record<string, unknown>;
  // The system colour scheme the page sees (default light).
  colorScheme?: Theme;
  reducedMotion?: boolean;
  // The window's inner size; default the application's first-start size.
  viewport?: { width: number; height: number };
  // Problems a test expects (console errors, HTTP errors …), by pattern over their text.
  allow?: RegExp[];
}

export interface PageRun {
  page: Page;
  context: BrowserContext;
  origin: string;
  // Every problem seen so far: policy violations, uncaught errors, console errors, failed requests.
  problems: string[];
  // Runs a function on the page's stand-in bridge (`window.__QVX_STANDIN__`).
  standIn<R, A = undefined>(fn: (standIn: any, arg: A) => R, arg?: A): Promise<R>;
  // A screenshot as artifacts/NAME.png: the whole length of the screen's scroller, or with
  // { window: true } what the window shows.
  screenshot(name: string, options?: ShotOptions): Promise<string>;
  // The page in both themes (the theme attribute and the system preference switched together):
  // artifacts/NAME-light.png and NAME-dark.png, each theme audited before its shot. Leaves the
  // page in the theme it was in.
  screenshots(name: string, options?: ShotOptions): Promise<void>;
  // The accessibility audit of the screen shown, in both themes, without pictures; its findings
  // count as problems.
  audit(name: string): Promise<void>;
  // Closes the page; throws when any problem was seen.
  close(): Promise<void>;
}

export interface ShotOptions {
  window?: boolean;
}

const WINDOW = { width: 1280, height: 840 };

// Reports violations through a binding, which the page's policy cannot block.
const WATCH_POLICY = `
document.addEventListener("securitypolicyviolation", (e) => {
  window.__qvxPolicyViolation(e.violatedDirective + " blocked " + (e.blockedURI || "inline") +
    (e.sourceFile ? " at " + e.sourceFile + ":" + e.lineNumber : ""));
});`;

export function useBrowser() {
  let browser: Browser | undefined;
  const sites = new Map<string, StaticSite>();
  let standIn = "";

  beforeAll(async () => {
    standIn = readFileSync(STAND_IN_JS, "utf8");
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      // Root has no user namespace sandbox here; the pages are our own.
      args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"],
    });
  });

  afterAll(async () => {
    await browser?.close();
    await Promise.all([...sites.values()].map((s) => s.close()));
  });

  async function site(name: "app" | "kit" | "media"): Promise<StaticSite> {
    let s = sites.get(name);
    if (!s) {
      s = await serveSite(name === "app" ? APP_DIST : name === "kit" ? KIT_DIST : MEDIA_DIST);
      sites.set(name, s);
    }
    return s;
  }

  async function open(options: OpenOptions = {}): Promise<PageRun> {
    if (!browser) throw new Error("useBrowser() must be called at the top of the test file");
    const { origin } = await site(options.site ?? "app");
    const scheme = options.colorScheme ?? "light";
    const context = await browser.newContext({
      viewport: options.viewport ?? WINDOW,
      deviceScaleFactor: 1,
      colorScheme: scheme,
      reducedMotion: options.reducedMotion ? "reduce" : "no-preference",
      locale: "en-GB",
      timezoneId: "UTC",
    });
    // A loaded machine can take long over a click or a screenshot; each test's own limit still
    // bounds the whole run.
    context.setDefaultTimeout(75_000);
    const problems: string[] = [];
    const allowed = options.allow ?? [];
    const report = (text: string) => {
      if (!allowed.some((re) => re.test(text))) problems.push(text);
    };
    await context.exposeBinding("__qvxPolicyViolation", (_source, text: string) => {
      report(`policy violation: ${text}`);
    });
    const script = { mediaBase: `${origin}/media/`, ...options.bridge };
    await context.addInitScript({
      content: `${WATCH_POLICY}\nwindow.__QVX_STANDIN_SCRIPT__ = ${JSON.stringify(script)};\n${standIn}`,
    });

    const page = await context.newPage();
    page.on("pageerror", (e) => report(`uncaught: ${e.stack ?? e.message}`));
    page.on("console", (m) => {
      if (m.type() === "error") report(`console error: ${m.text()}`);
    });
    page.on("requestfailed", (r) => report(`request failed: ${r.url()} (${r.failure()?.errorText})`));
    page.on("response", (r) => {
      if (r.status() >= 400) report(`HTTP ${r.status()}: ${r.url()}`);
    });

    await page.goto(origin + (options.path ?? "/"), { waitUntil: "load" });
    let current: Theme = scheme;

    // The screens scroll inside their own element, not the document: the window is made tall
    // enough for the tallest scroller for the shot, then given back its size.
    async function shoot(name: string, options: ShotOptions = {}): Promise<string> {
      mkdirSync(ARTIFACTS, { recursive: true });
      const path = join(ARTIFACTS, `${name}.png`);
      if (options.window) {
        await page.screenshot({ path, animations: "disabled", caret: "hide" });
        return path;
      }
      const size = page.viewportSize() ?? WINDOW;
      const needed = await page.evaluate(() => {
        let extra = 0;
        for (const el of Array.from(document.querySelectorAll<HTMLElement>("*"))) {
          const overflow = getComputedStyle(el).overflowY;
          if ((overflow === "auto" || overflow === "scroll") && el.scrollHeight > el.clientHeight)
            extra = Math.max(extra, el.scrollHeight - el.clientHeight);
        }
        return window.innerHeight + extra;
      });
      if (needed > size.height) await page.setViewportSize({ width: size.width, height: Math.min(needed, 12000) });
      try {
        await page.screenshot({ path, fullPage: true, animations: "disabled", caret: "hide" });
      } finally {
        if (needed > size.height) await page.setViewportSize(size);
      }
      return path;
    }

    async function audit(name: string) {
      for (const f of await auditPage(page)) problems.push(describeFinding(name, f));
    }

    async function setTheme(theme: Theme) {
      await page.emulateMedia({ colorScheme: theme });
      await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
      current = theme;
    }

    return {
      page,
      context,
      origin,
      problems,
      async standIn(fn, arg) {
        const handle = await page.evaluateHandle(() => (window as unknown as { __QVX_STANDIN__?: unknown }).__QVX_STANDIN__);
        try {
          return (await handle.evaluate(fn as (s: unknown, a: unknown) => unknown, arg)) as never;
        } finally {
          await handle.dispose();
        }
      },
      screenshot: shoot,
      async screenshots(name, options) {
        const was = current;
        for (const theme of ["light", "dark"] as const) {
          await setTheme(theme);
          await audit(name);
          await shoot(`${name}-${theme}`, options);
        }
        await setTheme(was);
      },
      async audit(name) {
        const was = current;
        for (const theme of ["light", "dark"] as const) {
          await setTheme(theme);
          await audit(name);
        }
        await setTheme(was);
      },
      async close() {
        // Violation reports arrive as events; let the queued ones land first.
        await page.evaluate(() => new Promise((ok) => setTimeout(ok, 50))).catch(() => {});
        await context.close();
        if (problems.length) throw new Error(`the page had problems:\n  ${problems.join("\n  ")}`);
      },
    };
  }

  return { open };
}
