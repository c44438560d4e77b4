// Things that run or sit for long on the photographer's screens, in Chromium under the page's
// policy: a watched folder's dot pulses for a spell as watching starts, then rests lit on the same
// element, a photo picked up soon after starting no new spell; the recent events keep room for their focus ring; the Insights cards
// with and without a hint keep their figures level; a toast leaves a new event's empty gallery
// its one button. Screenshots of each in both themes.
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { SIGNED_IN_FRAME } from "./signedIn";

const browser = useBrowser();
const LONG = 120_000;
const WAIT = { timeout: 60_000 };

const watch = (picked_up: number) => ({
  path: "/media/card",
  canonical: "/media/card",
  event_id: "e1",
  event_name: "Harbour wedding",
  album_id: null,
  album_name: null,
  picked_up,
  skipped: 0,
});

describe("long-running indicators", () => {
  it("the watched folder's dot pulses for a spell, rests lit, and a photo picked up soon after starts none", async () => {
    const run = await browser.open({ bridge: { answers: { ...SIGNED_IN_FRAME, list_watches: { value: [watch(0)] } } } });
    const { page } = run;
    const dot = page.locator(".dash-tool .watch-dot");
    await page.locator(".dash-tool .watch-dot.pulse").waitFor(WAIT);
    // Each run is a few steps long, never endless.
    const runs = () =>
      dot.evaluate((el) =>
        el.getAnimations().map((a) => {
          const t = a.effect!.getComputedTiming();
          return { iterations: t.iterations, end: Number(t.endTime) };
        }),
      );
    const [first] = await runs();
    expect(Number.isFinite(first.iterations)).toBe(true);
    expect(first.end).toBeGreaterThan(0);
    expect(Number.isFinite(first.end)).toBe(true);
    await dot.evaluate((el) => el.setAttribute("data-first", ""));
    await dot.evaluate((el) => el.getAnimations()[0].finished.then(() => undefined));
    await page.locator(".dash-tool .watch-dot[data-first]:not(.pulse)").waitFor(WAIT);
    expect(await runs()).toEqual([]);
    expect(await dot.evaluate((el) => getComputedStyle(el).backgroundColor)).not.toBe("rgba(0, 0, 0, 0)");

    // A photo picked up within the minute: the counters' poll brings it to the same dot, which
    // stays still (a folder fed every few seconds would otherwise keep it pulsing).
    await run.standIn((s, w) => s.answer("list_watches", { value: [w] }), watch(1));
    await page.locator(".dash-tool", { hasText: "1 picked up" }).waitFor(WAIT);
    expect(await page.locator(".dash-tool .watch-dot[data-first]:not(.pulse)").count()).toBe(1);
    expect(await runs()).toEqual([]);
    await run.screenshots("indicator-watch-dot");
    await run.close();
  }, LONG);

  it("the recent events' strip leaves room for a card's focus ring", async () => {
    const run = await browser.open({ viewport: { width: 960, height: 640 }, bridge: { answers: SIGNED_IN_FRAME } });
    const { page } = run;
    const card = page.locator(".dash-strip .evc").first();
    await card.waitFor(WAIT);
    await card.focus();
    const room = await card.evaluate((el) => {
      const strip = el.closest(".dash-strip")!.getBoundingClientRect();
      const cover = el.querySelector(".evc-cover")!.getBoundingClientRect();
      const ring = parseFloat(getComputedStyle(el.querySelector(".evc-cover")!).outlineWidth) + parseFloat(getComputedStyle(el.querySelector(".evc-cover")!).outlineOffset);
      return { top: cover.top - ring - strip.top, left: cover.left - ring - strip.left, ring };
    });
    expect(room.ring).toBeGreaterThan(0);
    expect(room.top).toBeGreaterThanOrEqual(0);
    expect(room.left).toBeGreaterThanOrEqual(0);
    await run.screenshots("indicator-recent-events-ring");
    await run.close();
  }, LONG);

  it("Insights cards with and without a hint keep their figures level", async () => {
    const run = await browser.open({
      viewport: { width: 960, height: 640 },
      bridge: {
        answers: {
          ...SIGNED_IN_FRAME,
          event_detail: { value: { id: "e1", name: "Harbour wedding", can_manage: false, can_delete: false } },
          event_stats: { value: { total_media: 1234, total_photos: 1200, total_videos: 34, unique_faces: 87, indexing_complete: true } },
          gallery_list: { value: { items: [] } },
          resolve_local_originals: { value: [] },
          event_engagement: { value: { totals: { engaged_photos: 0, downloads: 0, favorites: 0, selections: 0 }, top_downloaded: [], top_favorited: [], top_selected: [] } },
          download_activity: { value: { total_clients: 0, total_downloads: 0, clients: [] } },
        },
      },
    });
    const { page } = run;
    await page.getByRole("button", { name: "Events", exact: true }).click();
    await page.locator(".evc", { hasText: "Harbour wedding" }).click();
    await page.getByRole("tab", { name: /Insights/ }).click();
    await page.locator(".insights-grid .statcard").nth(3).waitFor(WAIT);
    const cards = await page.locator(".insights-grid .statcard").evaluateAll((els) =>
      els.map((el) => ({
        hint: el.querySelector(".statcard-hint") !== null,
        row: Math.round(el.getBoundingClientRect().top),
        value: Math.round(el.querySelector(".statcard-value")!.getBoundingClientRect().top),
      })),
    );
    expect(cards.some((c) => c.hint)).toBe(true);
    expect(cards.some((c) => !c.hint)).toBe(true);
    // Cards of one row: one height for the figure.
    for (const row of new Set(cards.map((c) => c.row))) {
      const tops = new Set(cards.filter((c) => c.row === row).map((c) => c.value));
      expect(tops.size, `row at ${row}`).toBe(1);
    }
    await run.screenshots("indicator-insights-cards");
    await run.close();
  }, LONG);
});

describe("toasts and the page under them", () => {
  it("the toast of a new event leaves its empty gallery's “Upload photos” free at the smallest window", async () => {
    const run = await browser.open({
      viewport: { width: 960, height: 640 },
      bridge: {
        answers: {
          ...SIGNED_IN_FRAME,
          create_event: { value: { event_id: "e2", name: "Rooftop launch" } },
          event_detail: { value: { id: "e2", name: "Rooftop launch", can_manage: true, can_delete: true, can_upload: true } },
          event_stats: { value: { total_media: 0 } },
          gallery_list: { value: { items: [] } },
          resolve_local_originals: { value: [] },
          albums_list: { value: { items: [] } },
        },
      },
    });
    const { page } = run;
    await page.getByRole("button", { name: "Create event" }).first().click();
    await page.getByRole("dialog", { name: "Create event" }).getByRole("textbox").first().fill("Rooftop launch");
    await page.getByRole("dialog", { name: "Create event" }).getByRole("button", { name: "Create event" }).click();
    const button = page.getByRole("button", { name: "Upload photos" });
    await button.waitFor(WAIT);
    const toast = page.locator(".toast", { hasText: "Created “Rooftop launch”." });
    await toast.waitFor(WAIT);
    const [b, t] = [(await button.boundingBox())!, (await toast.boundingBox())!];
    const apart = b.x + b.width <= t.x || t.x + t.width <= b.x || b.y + b.height <= t.y || t.y + t.height <= b.y;
    expect(apart, `button ${JSON.stringify(b)}, toast ${JSON.stringify(t)}`).toBe(true);
    await run.screenshots("toast-new-event-gallery", { window: true });
    await run.close();
  }, LONG);
});
