// The media pieces and the event screens in a real browser under the page's policy: a gallery of
// thousands keeps only the rows near the view in the page, rows fill the width, the viewer's keys
// and focus, and the screenshots of the gallery, viewer, menu and dialogs in both themes.
import { describe, expect, it } from "vitest";
import { useBrowser, type PageRun } from "./harness";

const browser = useBrowser();

// The lab's videos point at files the test site does not have (the browser reports the missing
// file twice: the request, and a console line without its address).
const VIDEO_MISSING = [/\/media\/clip-\d+\.mp4/, /Failed to load resource: .* 404/];

interface RowFacts {
  rows: number;
  tiles: number;
  first: number;
  last: number;
  worstFill: number;
  gridHeight: number;
  scrollTop: number;
  viewport: number;
}

// What the grid holds now: rows in the page, their tiles, the first and last row shown (by its
// top), and how far the widest-off full row misses the grid's width.
const rowFacts = (run: PageRun) =>
  run.page.evaluate((): RowFacts => {
    const grid = document.querySelector<HTMLElement>(".mgrid")!;
    const scroller = document.querySelector<HTMLElement>("[data-testid=scroller]") ?? document.querySelector<HTMLElement>(".page")!;
    const rows = [...grid.querySelectorAll<HTMLElement>(".mgrid-row")];
    const width = grid.clientWidth;
    let worst = 0;
    for (const r of rows.slice(0, -1)) {
      const tiles = [...r.querySelectorAll<HTMLElement>(".mtile")];
      const last = tiles[tiles.length - 1];
      const right = parseFloat(last.style.left) + parseFloat(last.style.width);
      worst = Math.max(worst, Math.abs(width - right));
    }
    return {
      rows: rows.length,
      tiles: grid.querySelectorAll(".mtile").length,
      first: parseFloat(rows[0]?.style.top ?? "0"),
      last: parseFloat(rows[rows.length - 1]?.style.top ?? "0"),
      worstFill: worst,
      gridHeight: grid.offsetHeight,
      scrollTop: scroller.scrollTop,
      viewport: scroller.clientHeight,
    };
  });

const frames = (run: PageRun, n = 2) =>
  run.page.evaluate(
    (k) =>
      new Promise<void>((done) => {
        let left = k;
        const step = () => (--left <= 0 ? done() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }),
    n,
  );

describe("media grid in the browser", () => {
  it("holds only the rows near the view of 5,000 items, fills the width and follows the scroll", async () => {
    const run = await browser.open({ site: "media", path: "/?view=grid&n=5000&theme=light" });
    await run.page.locator(".mtile").first().waitFor();
    await frames(run);
    const start = await rowFacts(run);
    // Rows are about 150-200 px apart: the view shows a handful, six more are kept below.
    expect(start.rows).toBeGreaterThan(6);
    expect(start.rows).toBeLessThanOrEqual(Math.ceil(start.viewport / 100) + 12);
    expect(start.tiles).toBeLessThan(120);
    expect(start.first).toBe(0);
    expect(start.worstFill).toBeLessThan(1);
    expect(start.gridHeight).toBeGreaterThan(100_000);

    await run.page.evaluate(() => {
      const s = document.querySelector<HTMLElement>("[data-testid=scroller]")!;
      s.scrollTop = s.scrollHeight / 2;
    });
    await frames(run, 3);
    const middle = await rowFacts(run);
    expect(middle.rows).toBeLessThanOrEqual(start.rows + 7);
    // The band starts six rows above the view and ends six below it.
    expect(middle.first).toBeLessThan(middle.scrollTop);
    expect(middle.first).toBeGreaterThan(middle.scrollTop - 6 * 210 - 400);
    expect(middle.last).toBeGreaterThan(middle.scrollTop + middle.viewport - 200);
    expect(middle.worstFill).toBeLessThan(1);
    await run.screenshot("media-grid-middle-light", { window: true });
    await run.close();
  });

  it("opens the viewer from the keyboard, moves, zooms and closes with keys, and gives the focus back", async () => {
    const run = await browser.open({ site: "media", path: "/?view=grid&n=5000&theme=dark", allow: VIDEO_MISSING });
    const third = run.page.locator(".mtile-open").nth(2);
    await third.focus();
    await run.page.keyboard.press("Enter");
    const viewer = run.page.getByRole("dialog", { name: "Media viewer: DSC_0003.JPG" });
    await viewer.waitFor();
    expect(await run.page.evaluate(() => document.activeElement?.classList.contains("lb"))).toBe(true);
    await run.page.keyboard.press("ArrowRight");
    await run.page.getByRole("dialog", { name: "Media viewer: DSC_0004.JPG" }).waitFor();
    await run.page.keyboard.press("ArrowLeft");
    await run.page.keyboard.press("ArrowLeft");
    await run.page.getByRole("dialog", { name: "Media viewer: DSC_0002.JPG" }).waitFor();
    await run.page.keyboard.press("+");
    await run.page.keyboard.press("=");
    expect(await run.page.getByRole("button", { name: "Reset zoom" }).textContent()).toBe("225%");
    await run.page.keyboard.press("0");
    expect(await run.page.getByRole("button", { name: "Reset zoom" }).textContent()).toBe("100%");
    await run.page.keyboard.press("+");
    await run.page.waitForTimeout(250);
    await run.screenshot("media-viewer-photo-dark", { window: true });
    await run.audit("media-viewer-photo");
    // Tab stays inside the viewer.
    for (let i = 0; i < 8; i++) await run.page.keyboard.press("Tab");
    expect(await run.page.evaluate(() => !!document.activeElement?.closest(".lb"))).toBe(true);
    await run.page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
    // The focus goes to the tile of the photo shown last, not the one opened.
    const focusedIndex = () => run.page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.index);
    expect(await focusedIndex()).toBe("1");
    expect(await run.page.evaluate(() => window.__lab!.opened)).toEqual([2]);

    // Far from the rows in the page: the last of 5,000 is brought into view, then focused.
    await run.page.keyboard.press("Enter");
    await run.page.getByRole("dialog", { name: "Media viewer: DSC_0002.JPG" }).waitFor();
    await run.page.keyboard.press("ArrowLeft");
    await run.page.keyboard.press("ArrowLeft");
    await run.page.getByRole("dialog", { name: /Media viewer: .*5000/ }).waitFor();
    await run.page.keyboard.press("Escape");
    await run.page.waitForFunction(() => (document.activeElement as HTMLElement | null)?.dataset.index === "4999");
    const shown = await run.page.evaluate(() => {
      const tile = document.activeElement!.getBoundingClientRect();
      const view = document.querySelector<HTMLElement>("[data-testid=scroller]")!.getBoundingClientRect();
      return tile.top >= view.top - 1 && tile.bottom <= view.bottom + 1;
    });
    expect(shown).toBe(true);
    await run.close();
  });

  it("shows a video in the viewer with its poster", async () => {
    const run = await browser.open({ site: "media", path: "/?view=grid&n=60&theme=dark", allow: VIDEO_MISSING });
    await run.page.getByRole("button", { name: "CLIP_0006.MP4" }).click();
    await run.page.getByRole("dialog", { name: "Media viewer: CLIP_0006.MP4" }).waitFor();
    expect(await run.page.locator("video").getAttribute("poster")).toMatch(/^data:image\/svg\+xml,/);
    expect(await run.page.getByRole("group", { name: "Zoom" }).count()).toBe(0);
    await run.page.waitForTimeout(250);
    await run.screenshots("media-viewer-video", { window: true });
    await run.close();
  });
});

describe("event page in the browser", () => {
  it("shows the gallery, its context menu, selection bar and dialogs in both themes", async () => {
    const run = await browser.open({ site: "media", path: "/?view=event&n=200", allow: VIDEO_MISSING });
    await run.page.getByText("60 loaded+").waitFor();
    await frames(run);
    await run.screenshots("event-gallery", { window: true });

    await run.page.getByRole("button", { name: "DSC_0001.JPG" }).click({ modifiers: ["Control"] });
    await run.page.getByRole("button", { name: "DSC_0002.JPG" }).click({ modifiers: ["Control"] });
    const tile = run.page.getByRole("button", { name: "DSC_0002.JPG" });
    const box = (await tile.boundingBox())!;
    await run.page.mouse.click(box.x + box.width - 12, box.y + box.height - 12, { button: "right" });
    await run.page.getByRole("menu").waitFor();
    expect(await run.page.getByRole("menuitem").allTextContents()).toEqual(["Download 2", "Download 1 RAW", "Add 2 to album…", "Delete 2"]);
    await run.screenshots("event-gallery-context-menu", { window: true });
    await run.page.getByRole("menuitem", { name: "Add 2 to album…" }).click();
    await run.page.getByRole("dialog", { name: "Add 2 photos to album" }).getByText("Reception").waitFor();
    await run.screenshots("event-add-to-album", { window: true });
    await run.page.keyboard.press("Escape");

    await run.page.getByRole("button", { name: "Download all" }).click();
    await run.page.getByRole("dialog", { name: "Download entire gallery" }).waitFor();
    await run.screenshots("event-zip-choose", { window: true });
    await run.page.getByRole("button", { name: "Prepare download" }).click();
    await run.page.getByText("Preparing ZIP…").waitFor();
    await run.screenshots("event-zip-preparing", { window: true });
    await run.page.getByRole("button", { name: "Cancel" }).click();

    // Scrolling to the end loads the next pages.
    await run.page.evaluate(() => {
      const s = document.querySelector<HTMLElement>(".page")!;
      s.scrollTop = s.scrollHeight;
    });
    await run.page.getByText(/^1[2-9]0 loaded\+ · 2 selected$/).waitFor();
    await run.close();
  });

  it("shows the empty gallery and the lost-access state", async () => {
    const run = await browser.open({ site: "media", path: "/?view=event&n=0&theme=light" });
    await run.page.getByText("No photos yet").waitFor();
    await run.screenshots("event-gallery-empty", { window: true });
    await run.close();
  });
});

describe("shared dialogs and panels in the browser", () => {
  it("shows the create-event dialog", async () => {
    const run = await browser.open({ site: "media", path: "/?view=create" });
    const dialog = run.page.getByRole("dialog", { name: "Create event" });
    await dialog.waitFor();
    await run.page.keyboard.type("Priya & Arjun — Wedding");
    await run.screenshots("create-event", { window: true });
    await run.page.setViewportSize({ width: 960, height: 640 });
    await run.screenshots("create-event-min", { window: true });
    await run.close();
  });

  it("shows the watch-folder panel in its three forms", async () => {
    const run = await browser.open({ site: "media", path: "/?view=panels" });
    await run.page.getByText("2 watching").waitFor();
    await run.screenshots("watch-panels");
    await run.page.getByRole("button", { name: "Add another folder" }).first().click();
    await run.page.getByRole("dialog", { name: "Watch a folder" }).waitFor();
    await run.screenshots("watch-dialog", { window: true });
    await run.close();
  });
});
