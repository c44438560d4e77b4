// Where the keyboard focus goes in Chromium under the page's policy: back to the tile after the
// add-to-album dialog that a context menu or the viewer handed over to, back to "New token" after
// the show-once token dialog, back to the button that opened the native file dialog; and the
// focus ring on text fields and selects.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { SIGNED_IN_FRAME } from "./signedIn";

const browser = useBrowser();
const LONG = 120_000;
// The lab's videos point at files the test site does not have.
const VIDEO_MISSING = [/\/media\/clip-\d+\.mp4/, /Failed to load resource: .* 404/];

const active = (page: Page) =>
  page.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    return a === document.body || !a ? "<body>" : (a.getAttribute("aria-label") ?? a.textContent?.trim() ?? a.tagName);
  });

const SIGNED_IN = {
  ...SIGNED_IN_FRAME,
  upload_queue_event: { value: [] },
  staged_list: { value: { files: [], dropped: 0 } },
  albums_list: { value: { items: [] } },
  event_stats: { value: { total_media: 10 } },
  plugin_tokens_list: { value: [{ id: 11, label: "Studio iMac", created_at: "2026-03-04T10:00:00Z", last_used_at: null, revoked: false }] },
  plugin_token_create: { value: { id: 12, token: "qvlr_9f8e7d6c5b4a39281706f5e4d3c2b1a0" } },
};

describe("the focus after a dialog handed over from an overlay", () => {
  it("goes back to the tile from the context menu's and the viewer's “Add to album”", async () => {
    const run = await browser.open({ site: "media", path: "/?view=event&n=12", allow: VIDEO_MISSING });
    const { page } = run;
    const tile = (name: string) => page.getByRole("button", { name, exact: true });
    await tile("DSC_0002.JPG").waitFor();
    for (const close of ["Escape", "Close"]) {
      const box = (await tile("DSC_0002.JPG").boundingBox())!;
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: "right" });
      await page.getByRole("menuitem", { name: "Add 1 to album…" }).click();
      const dialog = page.getByRole("dialog", { name: "Add 1 photo to album" });
      await dialog.getByText("Reception").waitFor();
      if (close === "Escape") await page.keyboard.press("Escape");
      else await dialog.getByRole("button", { name: "Close" }).last().click();
      await dialog.waitFor({ state: "detached" });
      expect(await active(page), `menu, ${close}`).toBe("DSC_0002.JPG");
    }

    await tile("DSC_0003.JPG").focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("ArrowRight");
    const viewer = page.getByRole("dialog", { name: "Media viewer: DSC_0004.JPG" });
    await viewer.getByRole("button", { name: "Add to album" }).click();
    const dialog = page.getByRole("dialog", { name: "Add 1 photo to album" });
    await dialog.getByText("Reception").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await active(page), "viewer").toBe("DSC_0004.JPG");
    await run.close();
  }, LONG);

  it("goes back to “New token” after the show-once dialog's “Done”", async () => {
    const run = await browser.open({ bridge: { answers: SIGNED_IN } });
    const { page } = run;
    await page.getByRole("button", { name: "Lightroom", exact: true }).click();
    await page.getByText("Studio iMac").waitFor();
    await page.getByRole("button", { name: "New token" }).click();
    await page.getByRole("textbox", { name: "Label" }).fill("Desk");
    await page.getByRole("button", { name: "Mint token" }).click();
    await page.getByRole("dialog", { name: "Copy your token now" }).getByRole("button", { name: "Done" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(await active(page)).toBe("New token");
    await run.close();
  }, LONG);
});

describe("the focus after the native file dialog", () => {
  it("goes back to the button that opened it, after a cancel and after a failure", async () => {
    const run = await browser.open({
      bridge: { answers: { ...SIGNED_IN, "plugin:dialog|open": [{ value: null, delayMs: 150 }, { error: "portal gone", delayMs: 150 }] } },
    });
    const { page } = run;
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    const choose = page.getByRole("button", { name: "Choose folder" });
    for (const outcome of ["cancel", "failure"]) {
      await choose.focus();
      await page.keyboard.press("Enter");
      // The button is disabled while the dialog is up; the focus comes back once it can take it.
      await expect.poll(() => choose.isEnabled(), { timeout: 30_000 }).toBe(true);
      await expect.poll(() => active(page), { message: outcome, timeout: 5000 }).toBe("Choose folder");
    }
    await page.getByText("Couldn't open picker: portal gone").waitFor();
    await run.close();
  }, LONG);
});

describe("the focus ring", () => {
  it("is the 2-pixel ring outline on text fields and selects, as on buttons", async () => {
    const run = await browser.open({ bridge: { answers: SIGNED_IN } });
    const { page } = run;
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("combobox").first().waitFor();
    const ring = () =>
      page.evaluate(() => {
        const s = getComputedStyle(document.activeElement!);
        return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineOffset} ${s.outlineColor}`;
      });
    const moss = await page.evaluate(() => {
      const probe = document.body.appendChild(document.createElement("i"));
      probe.style.color = "var(--ring)";
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    });
    // By the keyboard: a button of the theme group, then the select after it.
    await page.getByRole("group", { name: "Theme" }).getByRole("button", { name: "Dark" }).focus();
    await page.keyboard.press("Tab");
    const expected = `solid 2px 2px ${moss}`;
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe("System");
    expect(await ring()).toBe(expected);
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("SELECT");
    expect(await ring()).toBe(expected);

    await page.getByRole("button", { name: "Events", exact: true }).click();
    await page.getByPlaceholder("Search events…").focus();
    expect(await ring()).toBe(expected);
    await run.close();
  }, LONG);
});
