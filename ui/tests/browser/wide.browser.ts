// No screen scrolls sideways: at the smallest window (960 × 640), with every platform text as
// long as the platform allows (200-character names in words, in one unbroken run and in a
// right-to-left script), each sidebar screen, each tab of the event page and the dialogs that can
// be wide stay within the window. Screenshots of each in both themes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { longNamesAnswers } from "../../src/testing/longNames";
import { useBrowser, type PageRun } from "./harness";

const browser = useBrowser();
const LONG = 300_000;
const SMALLEST = { width: 960, height: 640 };

// What reaches past the window's right edge: the document itself, any element that scrolls
// sideways (but the rows made to: the tab row, the recent-events strip, the cull filmstrip), and
// any element drawn past the edge that nothing around it clips.
function sideways(): string[] {
  const SCROLL_BY_DESIGN = ".tabs, .dash-strip, .cull-strip, .cull-cluster-frames, .eng-rail-strip";
  const name = (el: Element) => {
    const cls = typeof el.className === "string" && el.className.trim() ? "." + el.className.trim().split(/\s+/).join(".") : "";
    return `${el.tagName.toLowerCase()}${cls}`;
  };
  // Cut off by something around it that ends within the window.
  const clipped = (el: Element) => {
    for (let p = el.parentElement; p; p = p.parentElement)
      if (getComputedStyle(p).overflowX !== "visible" && p.getBoundingClientRect().right <= innerWidth + 1) return true;
    return false;
  };
  // What makes a scroller scroll: the outermost of its descendants that stand out of it.
  const widest = (scroller: Element) => {
    const edge = scroller.getBoundingClientRect().left + scroller.clientWidth + 1;
    const out = (el: Element) => el !== scroller && el.getBoundingClientRect().right > edge;
    const first = Array.from(scroller.querySelectorAll("*")).filter((el) => out(el) && !out(el.parentElement!));
    return first.slice(0, 2).map((el) => `${name(el.parentElement!)} > ${name(el)}`).join(", ") || "its own content";
  };
  const out: string[] = [];
  const doc = document.documentElement;
  if (doc.scrollWidth > innerWidth) out.push(`the document is ${doc.scrollWidth} px wide in a ${innerWidth} px window`);
  for (const el of Array.from(document.querySelectorAll("body *"))) {
    const style = getComputedStyle(el);
    if (style.display === "none" || style.visibility === "hidden") continue;
    const scrolls = style.overflowX === "auto" || style.overflowX === "scroll";
    if (scrolls && el.scrollWidth > el.clientWidth + 1 && !el.matches(SCROLL_BY_DESIGN))
      out.push(`${name(el)} scrolls sideways (${el.scrollWidth} > ${el.clientWidth}) through ${widest(el)}`);
    const r = el.getBoundingClientRect();
    if (r.width > 1 && r.right > innerWidth + 1 && !clipped(el)) out.push(`${name(el)} reaches ${Math.round(r.right)} px`);
    // WebKit (the application's window) lets the text of a select's long option widen the page's
    // scrolling area, and cuts it without an ellipsis, unless the select clips it on one line.
    if (el instanceof HTMLSelectElement && (!["hidden", "clip"].includes(style.overflowX) || style.whiteSpace !== "nowrap" || style.textOverflow !== "ellipsis"))
      out.push(`${name(el)} lets its text out (overflow ${style.overflowX}, white-space ${style.whiteSpace}, text-overflow ${style.textOverflow})`);
  }
  return [...new Set(out)].slice(0, 12);
}

const settle = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<void>((done) => {
        let n = 4;
        const step = () => (--n <= 0 ? done() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }),
  );

async function check(run: PageRun, shot: string | null, what = shot ?? "") {
  await run.page.locator(".loadingstate").first().waitFor({ state: "detached", timeout: 60_000 }).catch(() => {});
  await settle(run.page);
  expect.soft(await run.page.evaluate(sideways), what).toEqual([]);
  if (shot) await run.screenshots(`wide-${shot}`, { window: true });
}

async function signedIn(viewport = SMALLEST): Promise<PageRun> {
  const run = await browser.open({ viewport, bridge: { answers: longNamesAnswers() } });
  run.page.setDefaultTimeout(60_000);
  await run.page.getByRole("navigation", { name: "Primary" }).waitFor();
  return run;
}

const nav = (page: Page, label: string) =>
  page.getByRole("navigation", { name: "Primary" }).getByRole("button", { name: label, exact: true }).click();

describe("long names at the smallest window", () => {
  it("every sidebar screen and its dialogs", { timeout: LONG }, async () => {
    const run = await signedIn();
    const { page } = run;

    await nav(page, "Dashboard");
    await page.locator(".evc").first().waitFor();
    await check(run, "dashboard");
    await page.getByRole("button", { name: "Create event" }).first().click();
    await page.getByRole("dialog", { name: "Create event" }).waitFor();
    await check(run, "create-event");
    await page.keyboard.press("Escape");

    await nav(page, "Events");
    await page.locator(".evc").first().waitFor();
    await check(run, "events");

    await nav(page, "Upload");
    await page.locator(".stage-row").first().waitFor();
    await page.locator(".up2-group").first().waitFor();
    await check(run, "upload");
    await page.getByRole("combobox", { name: "Target collection" }).selectOption({ label: "+ New collection…" });
    await page.getByRole("dialog", { name: "New collection" }).waitFor();
    await check(run, "upload-new-collection");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Add another folder" }).click();
    await page.getByRole("dialog", { name: "Watch a folder" }).waitFor();
    await check(run, "upload-watch");
    await page.keyboard.press("Escape");

    await nav(page, "Camera Connect");
    await page.getByText("Canon", { exact: true }).first().click();
    await check(run, "camera");

    await nav(page, "Lightroom");
    await page.locator(".lr-token").first().waitFor();
    await check(run, "lightroom");
    await page.getByRole("button", { name: "New token" }).first().click();
    await page.getByRole("textbox", { name: "Label" }).fill("Desk");
    await page.getByRole("button", { name: "Mint token" }).click();
    await page.getByRole("dialog", { name: "Copy your token now" }).waitFor();
    await check(run, "lightroom-token-once");
    await page.getByRole("button", { name: "Done" }).click();

    for (const [label, shot, ready] of [
      ["Activity", "activity", ".act-item"],
      ["Storage", "storage", ".storage-meter, .sm-used"],
      ["Pro Plans", "plans", ".plan"],
      ["Settings", "settings", ".settings-group"],
      ["Account", "account", ".acct-head"],
    ] as const) {
      await nav(page, label);
      await page.locator(ready).first().waitFor();
      await check(run, shot);
    }
    await run.close();
  });

  it("every tab of the event page and its dialogs", { timeout: LONG }, async () => {
    const run = await signedIn();
    const { page } = run;
    await nav(page, "Events");
    await page.locator(".evc").first().click();
    await page.locator(".mgrid .mtile").first().waitFor();
    await check(run, "event-media");

    // The viewer, the context menu and the add-to-album dialog over the gallery.
    await page.locator(".mtile-open").first().click();
    await page.getByRole("dialog", { name: /^Media viewer/ }).waitFor();
    await check(run, "event-viewer");
    await page.keyboard.press("ArrowRight");
    await check(run, "event-viewer-rtl");
    await page.keyboard.press("Escape");
    const tile = page.locator(".mtile-open").first();
    const box = (await tile.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: "right" });
    await page.getByRole("menu").waitFor();
    await check(run, "event-menu");
    await page.getByRole("menuitem", { name: /^Add 1 to album/ }).click();
    await page.getByRole("dialog", { name: /^Add 1 photo to album/ }).locator(".album-pick-list").waitFor();
    await check(run, "event-add-to-album");
    await page.keyboard.press("Escape");

    // The screen is contained, so the selection bar is fixed in its box: centred on the screen, at
    // its foot, wherever the gallery is scrolled.
    await page.locator(".mtile-open").nth(1).click({ modifiers: ["Control"] });
    await page.getByRole("toolbar", { name: "Selection actions" }).waitFor();
    const barPlace = () =>
      page.evaluate(async () => {
        await Promise.all(document.getAnimations().map((a) => a.finished));
        const bar = document.querySelector(".selbar")!.getBoundingClientRect();
        const screen = document.querySelector(".shell-screen")!.getBoundingClientRect();
        return { centred: Math.abs(bar.left + bar.width / 2 - (screen.left + screen.width / 2)) <= 1, foot: Math.round(screen.bottom - bar.bottom) };
      });
    expect(await barPlace()).toEqual({ centred: true, foot: 20 });
    await run.screenshots("wide-event-selection", { window: true });
    await page.evaluate(() => {
      const scroller = document.querySelector<HTMLElement>(".shell-screen .page")!;
      scroller.scrollTop = scroller.scrollHeight;
    });
    expect(await barPlace()).toEqual({ centred: true, foot: 20 });
    await page.evaluate(() => {
      document.querySelector<HTMLElement>(".shell-screen .page")!.scrollTop = 0;
    });
    await page.getByRole("button", { name: "Clear selection" }).click();

    for (const [label, dialog] of [
      ["Share", /^Share/],
      ["Edit", "Edit event"],
      ["Download all", "Download entire gallery"],
    ] as const) {
      await page.getByRole("button", { name: label, exact: true }).first().click();
      await page.getByRole("dialog", { name: dialog }).waitFor();
      await check(run, `event-dialog-${label.toLowerCase().replace(/ /g, "-")}`);
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
    }

    const tabs = page.getByRole("tablist", { name: "Event sections" }).getByRole("tab");
    const labels = (await tabs.allTextContents()).map((t) => t.replace(/[\d,]+$/, "").trim());
    for (const [i, label] of labels.entries()) {
      if (i === 0) continue;
      await tabs.nth(i).scrollIntoViewIfNeeded();
      await tabs.nth(i).click();
      await settle(page);
      await check(run, `event-${label.toLowerCase().replace(/[^a-z]+/g, "-")}`);
    }
    await run.close();
  });

  // Wider windows give the same texts more room, and must not trade it for a sideways scroll.
  it("every sidebar screen at wider windows", { timeout: LONG }, async () => {
    for (const viewport of [{ width: 1033, height: 700 }, { width: 1280, height: 840 }]) {
      const run = await signedIn(viewport);
      for (const label of ["Dashboard", "Events", "Upload", "Camera Connect", "Lightroom", "Activity", "Storage", "Pro Plans", "Settings", "Account"]) {
        await nav(run.page, label);
        await check(run, null, `${label} at ${viewport.width} px`);
      }
      await run.close();
    }
  });
});
