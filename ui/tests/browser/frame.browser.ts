// The page's frame in Chromium under the shell's policy, with the stand-in bridge: every sign-in
// mode, the e-mail road to the signed-in frame and back out, a reload that keeps the theme and the
// preferences, and the phone-code road with its countdown. Screenshots in both themes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser, type PageRun } from "./harness";

const browser = useBrowser();
// Each test walks several screens and shoots each in both themes; a loaded machine needs the room.
const LONG = 120_000;

const SESSION = { role: "photographer", user_id: "u1" };
const SIGNED_IN_ANSWERS = {
  current_user: { value: { name: "Meera Kapoor", plan: "Studio Pro", total_events: 12, total_photos: 8400, is_photographer: true } },
  storage_usage: { value: { photos: 8400, media: 8650, videos: 250, events: 12, used_bytes: null, total_bytes: null } },
  system_settings: { value: { default_event_cover_url: null, default_event_cover_focal_x: 0.5, default_event_cover_focal_y: 0.5, gallery_zip_export_enabled: true } },
  managed_pages: { value: { items: [{ photographer_id: 42, studio_name: "Lumen Studio" }, { photographer_id: 43, owner_name: "North Frame" }] } },
  list_events: { value: [{ id: "e1", name: "Gala night", is_uploadable: true }] },
  list_watches: { value: [] },
  upload_queue: { value: [] },
  google_desktop_available: { value: true },
  "plugin:updater|check": { value: null },
};

// After a reload the stand-in starts from its script again; a flag in the tab's session storage
// stands for the native side remembering the session.
async function rememberSession(run: PageRun) {
  await run.context.addInitScript((session) => {
    if (sessionStorage.getItem("qv-test-signed-in") === "1")
      window.__QVX_STANDIN__?.answer("session_info", { value: session });
  }, SESSION);
}

const heading = (page: Page, name: string) => page.getByRole("heading", { name });

// As on the platform, the session exists from the moment sign-in succeeds: the shell's next
// session poll must find it, or the frame gives way to the sign-in screen again.
async function sessionFollowsSignIn(run: PageRun, cmd: string) {
  await run.standIn(
    (s, [name, session]) =>
      s.answer(name, () => {
        s.answer("session_info", { value: session });
        return session;
      }),
    [cmd, SESSION] as const,
  );
}

async function signInScreens(run: PageRun, prefix: string) {
  const { page } = run;
  await heading(page, "Welcome back").waitFor();
  await run.screenshots(`${prefix}-phone`);
  await page.getByRole("button", { name: "Email", exact: true }).click();
  await run.screenshots(`${prefix}-email`);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByText("Enter a valid email address.").waitFor();
  await run.screenshots(`${prefix}-email-errors`);
  await page.getByRole("button", { name: "Create account" }).click();
  await heading(page, "Create your account").waitFor();
  await run.screenshots(`${prefix}-signup`);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  await page.getByRole("button", { name: "Forgot password?" }).click();
  await heading(page, "Reset your password").waitFor();
  await run.screenshots(`${prefix}-reset`);
  await page.getByRole("textbox", { name: "Email" }).fill("meera@studio.test");
  await page.getByRole("button", { name: "Send reset code" }).click();
  await page.getByRole("textbox", { name: "Reset code" }).waitFor();
  await run.screenshots(`${prefix}-reset-code`);
  await page.getByRole("button", { name: "Back to sign in" }).click();
  await page.getByRole("button", { name: "Phone", exact: true }).click();
  await page.getByRole("textbox", { name: "Phone number" }).fill("98765 43210");
  await page.getByRole("button", { name: "Send code" }).click();
  await page.getByRole("textbox", { name: "Verification code" }).waitFor();
  await run.screenshots(`${prefix}-phone-code`);
  await page.getByRole("button", { name: "Sign in with Apple" }).click();
  await page.getByRole("button", { name: "Other sign-in options" }).waitFor();
  await run.screenshots(`${prefix}-web-sign-in`);
  await page.getByRole("button", { name: "Other sign-in options" }).click();
  await heading(page, "Welcome back").waitFor();
}

describe("sign-in screen", () => {
  it("shows every mode in both themes", async () => {
    const run = await browser.open({
      bridge: {
        answers: {
          ...SIGNED_IN_ANSWERS,
          session_info: { value: null },
          request_otp: { value: { expires_in: 300, resend_available_in: 30 } },
          request_password_reset: { value: { expires_in: 600, resend_available_in: 45 } },
        },
      },
    });
    await signInScreens(run, "sign-in");
    expect(await run.standIn((s) => s.lastArgs("content_navigate"))).toEqual({ path: "/login", left: 0, top: 48 });
    await run.close();
  }, LONG);

  it("fits the smallest window", async () => {
    const run = await browser.open({ viewport: { width: 960, height: 640 }, bridge: { answers: { session_info: { value: null } } } });
    await heading(run.page, "Welcome back").waitFor();
    const overflow = await run.page.evaluate(() => document.documentElement.scrollWidth > innerWidth);
    expect(overflow).toBe(false);
    await run.screenshots("sign-in-min-window");
    await run.close();
  }, LONG);
});

describe("the e-mail road", () => {
  it("signs in to the frame, keeps theme and preferences across a reload, and signs out", async () => {
    const run = await browser.open({
      bridge: { answers: { ...SIGNED_IN_ANSWERS, session_info: { value: null }, login_email: { value: SESSION }, sign_out: { value: null } } },
    });
    await rememberSession(run);
    const { page } = run;
    await heading(page, "Welcome back").waitFor();
    await page.getByRole("button", { name: "Email", exact: true }).click();
    await page.getByRole("textbox", { name: "Email" }).fill("meera@studio.test");
    await page.getByLabel("Password", { exact: true }).fill("secret-12");
    await sessionFollowsSignIn(run, "login_email");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.getByRole("navigation", { name: "Primary" }).waitFor();
    expect(await run.standIn((s) => s.lastArgs("login_email"))).toEqual({ email: "meera@studio.test", password: "secret-12" });
    await page.evaluate(() => sessionStorage.setItem("qv-test-signed-in", "1"));

    await page.getByText("Meera Kapoor").waitFor();
    await page.getByText("8,650 media · 12 events").waitFor();
    await run.screenshots("frame");

    // A choice of studio and of theme, then a reload.
    await page.getByRole("combobox", { name: "Studio you're working for" }).selectOption("43");
    await page.getByRole("button", { name: "Switch to dark mode" }).click();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    await page.reload();
    await page.getByRole("navigation", { name: "Primary" }).waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    await page.getByRole("button", { name: "Switch to light mode" }).waitFor();
    expect(await page.getByRole("combobox", { name: "Studio you're working for" }).inputValue()).toBe("43");
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("quorvane.prefs") ?? "{}").actingPhotographerId)).toBe("43");

    // The account menu and the route switch.
    await page.getByRole("button", { name: "Events", exact: true }).click();
    await heading(page, "Events").first().waitFor();
    await page.getByRole("button", { name: /Meera Kapoor/ }).click();
    await page.getByRole("menuitem", { name: "Settings" }).waitFor();
    await run.screenshots("frame-account-menu");
    await page.getByRole("menuitem", { name: "Settings" }).click();
    await heading(page, "Settings").first().waitFor();
    expect(await page.getByRole("menu").count()).toBe(0);

    // The session ends when the platform has signed out, not before: an earlier poll would
    // already show the sign-in screen.
    await run.standIn((s) =>
      s.answer("sign_out", () => {
        s.answer("session_info", { value: null });
        return null;
      }),
    );
    await page.evaluate(() => sessionStorage.removeItem("qv-test-signed-in"));
    await page.getByRole("button", { name: /Meera Kapoor/ }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await heading(page, "Welcome back").waitFor();
    // Watched folders go on queuing for the next sign-in.
    expect(await run.standIn((s) => s.callsOf("stop_all_watches").length)).toBe(0);
    await run.close();
  }, LONG);

  it("the frame fits the smallest window", async () => {
    const run = await browser.open({
      viewport: { width: 960, height: 640 },
      bridge: { answers: { ...SIGNED_IN_ANSWERS, session_info: { value: SESSION } } },
    });
    await run.page.getByText("Meera Kapoor").waitFor();
    expect(await run.page.evaluate(() => document.documentElement.scrollWidth > innerWidth)).toBe(false);
    await run.screenshots("frame-min-window");
    await run.close();
  }, LONG);
});

describe("the phone-code road", () => {
  it("sends the normalised number, counts down, resends and signs in", async () => {
    const run = await browser.open({
      bridge: {
        answers: {
          ...SIGNED_IN_ANSWERS,
          session_info: { value: null },
          request_otp: { value: { expires_in: 300, resend_available_in: 2 } },
          verify_otp: { value: SESSION },
        },
      },
    });
    const { page } = run;
    await page.getByRole("textbox", { name: "Phone number" }).fill("98765-43210");
    await page.getByRole("button", { name: "Send code" }).click();
    await page.getByText("Resend code in 0:02").waitFor();
    expect(await run.standIn((s) => s.lastArgs("request_otp"))).toEqual({ phone: "+919876543210" });
    await page.getByRole("button", { name: "Resend code" }).click({ timeout: 5000 });
    await page.getByText("New code sent.").waitFor();
    expect(await run.standIn((s) => s.callsOf("request_otp").length)).toBe(2);
    await page.getByRole("textbox", { name: "Verification code" }).pressSequentially("12a3456");
    expect(await page.getByRole("textbox", { name: "Verification code" }).inputValue()).toBe("123456");
    await sessionFollowsSignIn(run, "verify_otp");
    await page.getByRole("button", { name: "Verify & sign in" }).click();
    await page.getByRole("navigation", { name: "Primary" }).waitFor();
    expect(await run.standIn((s) => s.lastArgs("verify_otp"))).toEqual({ phone: "+919876543210", otp: "123456" });
    await run.close();
  }, LONG);
});
