// Small things a photographer sees, in Chromium under the page's policy: a right-to-left name in
// the viewer stands over its meta line, an empty date reads as empty, the check box and the chosen
// segment show in the dark theme, and a long toast stays small over the queue's rows.
// Screenshots of each in both themes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { LONG, longNamesAnswers } from "../../src/testing/longNames";
import { useBrowser } from "./harness";

const browser = useBrowser();
const LONG_MS = 120_000;

// The left edge of an element's text as drawn (not of its box).
const textLeft = (page: Page, selector: string) =>
  page.evaluate((sel) => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector(sel)!);
    return Math.round(range.getBoundingClientRect().left);
  }, selector);

const style = (page: Page, selector: string, prop: string) =>
  page.evaluate(([sel, p]) => getComputedStyle(document.querySelector(sel)!).getPropertyValue(p), [selector, prop] as const);

// A token's value in the theme shown, as the browser resolves colours.
const token = (page: Page, name: string) =>
  page.evaluate((n) => {
    const probe = document.body.appendChild(document.createElement("i"));
    probe.style.color = `var(${n})`;
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  }, name);

describe("cosmetics", () => {
  it("a right-to-left file name stands at the left of the viewer's bar, over its meta line", { timeout: LONG_MS }, async () => {
    const run = await browser.open({ site: "media", path: "/?view=grid&n=3&names=rtl&theme=dark", viewport: { width: 960, height: 640 } });
    await run.page.getByRole("button", { name: "صورة_العروس.JPG" }).click();
    await run.page.getByRole("dialog", { name: "Media viewer: صورة_العروس.JPG" }).waitFor();
    expect(Math.abs((await textLeft(run.page, ".lb-name")) - (await textLeft(run.page, ".lb-meta")))).toBeLessThanOrEqual(1);
    await run.page.waitForTimeout(250);
    await run.screenshots("cosmetic-viewer-rtl", { window: true });
    await run.close();
  });

  it("an empty event date shows its placeholder in the hint colour, a chosen one in the text colour", { timeout: LONG_MS }, async () => {
    const run = await browser.open({ site: "media", path: "/?view=create" });
    const { page } = run;
    const dialog = page.getByRole("dialog", { name: "Create event" });
    await dialog.waitFor();
    const date = 'input[type="date"]';
    expect(await style(page, date, "-webkit-text-fill-color")).toBe(await token(page, "--hint"));
    await run.screenshots("cosmetic-create-event-date", { window: true });
    await page.locator(date).fill("2026-06-20");
    await dialog.getByRole("textbox", { name: "Event name" }).focus();
    expect(await style(page, date, "-webkit-text-fill-color")).toBe(await token(page, "--fg"));
    await run.close();
  });

  it("the sign-up check box and the chosen theme segment show in the dark theme", { timeout: LONG_MS }, async () => {
    const run = await browser.open({ colorScheme: "dark", bridge: { answers: { session_info: { value: null } } } });
    const { page } = run;
    await page.getByRole("button", { name: "Create account" }).click();
    const box = page.getByRole("checkbox");
    expect(await box.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(await token(page, "--input-bg"));
    await box.check();
    const moss = await token(page, "--moss");
    // (after the colour's short transition)
    await expect.poll(() => box.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe(moss);
    await run.screenshots("cosmetic-sign-up-terms", { window: true });
    await run.close();

    const signedIn = await browser.open({ colorScheme: "dark", bridge: { answers: longNamesAnswers() } });
    await signedIn.page.getByRole("navigation", { name: "Primary" }).getByRole("button", { name: "Settings", exact: true }).click();
    const on = signedIn.page.locator(".seg-on");
    await on.waitFor();
    // The chosen segment's ring is not the colour of the segment itself.
    const ring = await on.evaluate((el) => /(rgba?\([^)]*\)) 0px 0px 0px 1px/.exec(getComputedStyle(el).boxShadow)?.[1]);
    expect(ring).toBe(await token(signedIn.page, "--border-strong"));
    expect(ring).not.toBe(await on.evaluate((el) => getComputedStyle(el).backgroundColor));
    await signedIn.screenshots("cosmetic-settings-theme", { window: true });
    await signedIn.close();
  });

  it("a long toast stops at three lines", { timeout: LONG_MS }, async () => {
    const run = await browser.open({
      viewport: { width: 960, height: 640 },
      bridge: { answers: { ...longNamesAnswers(), import_paths: { value: { batch_id: "b-1", queued: 2 } }, staged_clear: { value: null } } },
    });
    const { page } = run;
    await page.getByRole("navigation", { name: "Primary" }).getByRole("button", { name: "Upload", exact: true }).click();
    await page.getByRole("button", { name: "Upload 2 files" }).click();
    const toast = page.locator(".toast", { hasText: "Uploading 2 files →" });
    await toast.waitFor();
    const msg = toast.locator(".toast-msg");
    expect(await msg.getAttribute("title")).toContain(LONG.words);
    const lineHeight = parseFloat(await msg.evaluate((el) => getComputedStyle(el).lineHeight));
    expect((await msg.boundingBox())!.height).toBeLessThanOrEqual(3 * lineHeight + 2);
    await run.screenshots("cosmetic-long-toast", { window: true });
    await run.close();
  });
});
