// The upload road in Chromium under the shell's policy, with the stand-in bridge as the native side:
// a drop on the window, the review with previews and the duplicate check, the viewer, the start,
// the queue driven by progress events to done; the Dashboard and the Events list. Screenshots of
// each screen in both themes and at the smallest window.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser, type PageRun } from "./harness";

const browser = useBrowser();
const LONG = 180_000;
const WAIT = { timeout: 60_000 };

const SESSION = { role: "photographer", user_id: "u1" };
const EVENTS = [
  { id: "e1", name: "Meera & Arjun — Wedding", date: "2026-11-21", is_uploadable: true },
  { id: "e2", name: "Lumen Studio open day", date: "2026-10-02", is_uploadable: true },
  { id: "e3", name: "Riverbend Makers Summit", date: "2026-09-14", is_uploadable: true },
  { id: "e4", name: "Friends’ reunion", is_uploadable: false },
];
const SIGNED_IN = {
  session_info: { value: SESSION },
  current_user: { value: { name: "Meera Kapoor", plan: "Studio Pro", total_events: 4, total_photos: 8400, is_photographer: true } },
  storage_usage: { value: { photos: 8400, media: 8650, videos: 250, events: 4, used_bytes: null, total_bytes: null } },
  system_settings: { value: { default_event_cover_url: null, default_event_cover_focal_x: 0.5, default_event_cover_focal_y: 0.5, gallery_zip_export_enabled: true } },
  managed_pages: { value: { items: [] } },
  list_events: { value: EVENTS },
  list_watches: { value: [] },
  upload_queue: { value: [] },
  upload_queue_event: { value: [] },
  albums_list: { value: { items: [{ id: 11, name: "Ceremony" }, { id: 12, name: "Reception" }] } },
  event_stats: { value: { total_media: 1240, total_photos: 1180, total_videos: 60 } },
  staged_list: { value: { files: [], dropped: 0 } },
  "plugin:updater|check": { value: null },
};

const CARD = "/media/EOS_DIGITAL/DCIM/100CANON";
const FILES = [
  ...Array.from({ length: 9 }, (_, i) => {
    const name = `IMG_${String(4101 + i)}.JPG`;
    return { path: `${CARD}/${name}`, name, ext: "jpg", size_bytes: 7_340_032 + i * 181_113, media_type: "photo" };
  }),
  { path: `${CARD}/IMG_4110.CR3`, name: "IMG_4110.CR3", ext: "cr3", size_bytes: 31_457_280, media_type: "raw" },
  { path: `${CARD}/MVI_4111.MP4`, name: "MVI_4111.MP4", ext: "mp4", size_bytes: 188_743_680, media_type: "video" },
];
const rows = (dupes: string[] = []) => FILES.map((f) => ({ ...f, is_duplicate: dupes.includes(f.name) }));

function job(f: (typeof FILES)[number], i: number, state: string, pct = 0) {
  return {
    id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    event_id: "e1",
    event_name: EVENTS[0].name,
    filename: f.name,
    state,
    pct,
    error: state === "failed" ? "backend 503: storage is busy, try again" : null,
    abs_path: f.path,
    ext: f.ext,
    size_bytes: f.size_bytes,
    duplicate: false,
  };
}

// Pictures as the native side would answer them: JPEG data URLs, drawn in the page itself.
async function pictures(page: Page, n: number): Promise<string[]> {
  return page.evaluate((count) => {
    const out: string[] = [];
    for (let i = 0; i < count; i++) {
      const c = document.createElement("canvas");
      c.width = 320;
      c.height = 213;
      const g = c.getContext("2d")!;
      const grad = g.createLinearGradient(0, 0, 320, 213);
      grad.addColorStop(0, `hsl(${(i * 47) % 360} 55% 62%)`);
      grad.addColorStop(1, `hsl(${(i * 47 + 80) % 360} 45% 28%)`);
      g.fillStyle = grad;
      g.fillRect(0, 0, 320, 213);
      g.fillStyle = "rgba(255,255,255,0.35)";
      g.beginPath();
      g.arc(90 + ((i * 37) % 140), 120, 46, 0, Math.PI * 2);
      g.fill();
      out.push(c.toDataURL("image/jpeg", 0.85));
    }
    return out;
  }, n);
}

async function progress(run: PageRun, jobs: ReturnType<typeof job>[], inFlight: number, speed: number) {
  const completed = jobs.filter((j) => j.state === "done").length;
  const failed = jobs.filter((j) => j.state === "failed").length;
  const payload = {
    events: [{ event_id: "e1", event_name: EVENTS[0].name, completed, failed, total: jobs.length }],
    jobs,
    in_flight: inFlight,
    speed_mbps: speed,
  };
  await run.standIn((s, p) => {
    s.answer("upload_queue_event", { value: p.jobs });
    s.emit("upload://progress", p);
  }, payload);
}

const stat = (page: Page, label: string) =>
  page.locator(".up3-stat", { has: page.locator(".up3-stat-label", { hasText: new RegExp(`^${label}$`) }) }).locator(".up3-stat-value");

describe("the upload road", () => {
  it("drop, review with previews, duplicate check, start, progress to done", async () => {
    const run = await browser.open({ bridge: { answers: SIGNED_IN } });
    const { page } = run;
    await page.getByRole("navigation", { name: "Primary" }).waitFor(WAIT);
    const shots = await pictures(page, 6);
    await run.standIn(
      (s, a) => {
        s.answer("stage_paths", { value: a.files });
        s.answer("staged_list", [
          { value: { files: [], dropped: 0 } },
          { value: { files: a.staged, dropped: 0 } },
          { value: { files: a.marked, dropped: 0 } },
        ]);
        s.answer("check_duplicates", { value: [{ filename: "IMG_4103.JPG", size: a.dupSize }] });
        s.answer("local_preview", a.shots.map((value: string) => ({ value, delayMs: 60 })));
      },
      { files: FILES, staged: rows(), marked: rows(["IMG_4103.JPG"]), dupSize: FILES[2].size_bytes, shots },
    );

    await page.getByRole("button", { name: "Upload", exact: true }).click();
    await page.getByText("Drop a shoot onto “Meera & Arjun — Wedding”").waitFor(WAIT);
    await page.getByText("· 1,240 already in this event").waitFor(WAIT);
    await run.screenshots("upload-empty");

    await run.standIn((s) => s.dragEnter([]));
    await page.locator(".up2-drop.drag").waitFor(WAIT);
    await run.screenshot("upload-drag-light");
    await run.standIn((s, card) => s.drop([card]), CARD);
    await page.getByRole("button", { name: "Upload 10 files" }).waitFor(WAIT);
    await page.getByText("Duplicate · will be skipped").waitFor(WAIT);
    expect(await run.standIn((s) => s.lastArgs("staged_mark_duplicates"))).toEqual({ eventId: "e1", dupPaths: [FILES[2].path] });
    expect(await page.locator(".stage-title").textContent()).toMatch(/^11 files · [\d.]+ MB ready · 1 duplicate for “Meera & Arjun — Wedding”$/);
    // Every photo's thumbnail drawn; the RAW file shows the icon, the clip its play button.
    await page.waitForFunction(() => document.querySelectorAll(".stage-row img").length === 9, null, WAIT);
    await page.getByRole("button", { name: "Play MVI_4111.MP4" }).waitFor(WAIT);
    expect(await page.getByRole("button", { name: "View IMG_4110.CR3" }).count()).toBe(0);
    expect(await run.standIn((s) => s.callsOf("local_preview").every((c: { args: { maxEdge: number } }) => c.args.maxEdge === 256))).toBe(true);
    await run.screenshots("upload-review");

    // The viewer over the batch: the photo and its neighbours at the large size.
    await page.getByRole("button", { name: "View IMG_4102.JPG" }).click();
    const viewer = page.getByRole("dialog", { name: "Media viewer: IMG_4102.JPG" });
    await viewer.locator("img.lb-img").waitFor(WAIT);
    await run.screenshots("upload-viewer", { window: true });
    const large = await run.standIn((s) =>
      s.callsOf("local_preview").filter((c: { args: { maxEdge: number } }) => c.args.maxEdge === 2560).map((c: { args: { path: string } }) => c.args.path),
    );
    expect(large.sort()).toEqual([FILES[0].path, FILES[1].path, FILES[2].path].sort());
    await page.keyboard.press("ArrowRight");
    await page.getByRole("dialog", { name: "Media viewer: IMG_4103.JPG" }).waitFor(WAIT);
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached", ...WAIT });

    // Start: the ten non-duplicates go, in row order.
    await run.standIn((s) => {
      s.answer("import_paths", { value: { batch_id: "b1", queued: 10 }, delayMs: 200 });
      s.answer("staged_list", { value: { files: [], dropped: 0 } });
    });
    await page.getByRole("button", { name: "Upload 10 files" }).click();
    await page.getByText("Uploading 10 files → Meera & Arjun — Wedding · 1 already in event skipped").waitFor(WAIT);
    const started = FILES.filter((f) => f.name !== "IMG_4103.JPG");
    expect(await run.standIn((s) => s.lastArgs("import_paths"))).toEqual({
      paths: started.map((f) => f.path),
      eventId: "e1",
      eventName: EVENTS[0].name,
      albumId: null,
    });
    await page.waitForFunction(() => document.querySelectorAll(".stage-row").length === 0, null, WAIT);

    // Progress from the native side.
    const jobs = (states: string[]) => started.map((f, i) => job(f, i, states[i] ?? "pending", states[i] === "uploading" ? 45 : states[i] === "done" ? 100 : 0));
    await progress(run, jobs(["done", "done", "done", "uploading", "uploading", "failed"]), 2, 38.4);
    await stat(page, "Done").filter({ hasText: /^3$/ }).waitFor(WAIT);
    await page.locator(".up3-row").first().waitFor(WAIT);
    expect(await stat(page, "Failed").textContent()).toBe("1");
    expect(await stat(page, "Uploading now").textContent()).toBe("2");
    await page.waitForFunction(() => document.querySelectorAll(".up3-row img").length >= 5, null, WAIT);
    await run.screenshots("upload-queue-progress");

    await run.standIn((s) => s.answer("retry_failed", { value: null }));
    await page.getByRole("button", { name: "Retry failed" }).click();
    expect(await run.standIn((s) => s.callsOf("retry_failed").length)).toBe(1);
    await progress(run, jobs(Array(10).fill("done")), 0, 41.2);
    await stat(page, "Done").filter({ hasText: /^10$/ }).waitFor(WAIT);
    await page.getByText("10/10 · 100%").waitFor(WAIT);
    await run.screenshots("upload-queue-done");

    // The Dashboard shows the finished event; its tile and figures follow the queue.
    await page.getByRole("button", { name: "Dashboard", exact: true }).click();
    await page.getByText("Welcome back, Meera").waitFor(WAIT);
    await page.getByText("Drop onto “Meera & Arjun — Wedding”").waitFor(WAIT);
    await page.locator(".evc-meta.is-done").first().waitFor(WAIT);
    await run.screenshots("dashboard");

    // A drop on the Dashboard lands in the Upload screen's review.
    await run.standIn((s, a) => {
      s.answer("staged_list", [{ value: { files: a, dropped: 0 } }]);
    }, rows().slice(0, 3));
    await run.standIn((s, card) => s.drop([card]), CARD);
    await page.getByRole("main").getByRole("heading", { name: "Upload", exact: true }).waitFor(WAIT);
    await page.getByRole("button", { name: "Upload 3 files" }).waitFor(WAIT);
    expect(await run.standIn((s) => s.lastArgs("stage_paths"))).toEqual({ paths: [CARD] });

    await page.getByRole("button", { name: "Events", exact: true }).click();
    await page.getByText("4 events — open one to view its gallery, people, and insights.").waitFor(WAIT);
    await run.screenshots("events");
    await page.getByPlaceholder("Search events…").fill("zzz");
    await page.getByText("No matching events").waitFor(WAIT);
    await run.screenshots("events-no-match");
    await page.getByPlaceholder("Search events…").fill("");
    await page.getByRole("button", { name: "Create event" }).click();
    await page.getByRole("dialog", { name: "Create event" }).waitFor(WAIT);
    await run.screenshots("events-create", { window: true });
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Create event" }).waitFor({ state: "detached", ...WAIT });

    // While the events load again, both screens show their tile stand-ins.
    await run.standIn((s) => s.answer("list_events", { hold: true }));
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.locator(".evl-grid .evc-skeleton").first().waitFor(WAIT);
    await run.screenshots("events-loading");
    await page.getByRole("button", { name: "Dashboard", exact: true }).click();
    await page.locator(".dash-strip .evc-skeleton").first().waitFor(WAIT);
    await run.screenshots("dashboard-loading");
    await run.standIn((s, events) => {
      s.answer("list_events", { value: events });
      s.release("list_events", { value: events });
    }, EVENTS);
    await page.locator(".dash-strip .evc").first().waitFor(WAIT);
    await run.close();
  }, LONG);

  it("keeps the target selects and Refresh on one row however long the names, and shows cut names whole on hover", async () => {
    const long = `Harbour wedding — ${"ceremony, portraits and reception by the old harbour wall ".repeat(6)}`.slice(0, 300);
    const events = [
      { id: "e9", name: long, date: "2026-06-20", is_uploadable: true },
      { id: "e8", name: "حفل زفاف ليلى وعمر", date: "2026-07-04", is_uploadable: true },
      ...EVENTS,
    ];
    const albums = { items: [{ id: 11, name: `Ceremony ${"and vows ".repeat(20)}` }] };
    const run = await browser.open({
      viewport: { width: 960, height: 640 },
      bridge: { answers: { ...SIGNED_IN, list_events: { value: events }, albums_list: { value: albums } } },
    });
    const { page } = run;
    await page.getByRole("navigation", { name: "Primary" }).waitFor(WAIT);
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    const select = page.getByRole("combobox", { name: "Target event" });
    await page.waitForFunction((id) => (document.querySelector("select[aria-label='Target event']") as HTMLSelectElement | null)?.value === id, "e9", WAIT);
    await page.getByRole("combobox", { name: "Target collection" }).waitFor(WAIT);
    const row = () =>
      page.evaluate(() =>
        ["select[aria-label='Target event']", "select[aria-label='Target collection']", ".up2-actions .btn"].map((q) => {
          const r = document.querySelector(q)!.getBoundingClientRect();
          return { top: Math.round(r.top), width: Math.round(r.width) };
        }),
      );
    for (const size of [{ width: 960, height: 640 }, { width: 1280, height: 840 }]) {
      await page.setViewportSize(size);
      const [event, album, refresh] = await row();
      expect(album.top, `at ${size.width} px`).toBe(event.top);
      expect(refresh.top - event.top, `at ${size.width} px`).toBeLessThan(4);
      expect(event.width).toBeLessThanOrEqual(300);
    }
    expect(await select.evaluate((el) => (el as HTMLSelectElement).selectedOptions[0].dir)).toBe("auto");
    await page.setViewportSize({ width: 960, height: 640 });
    await run.screenshots("upload-long-names", { window: true });

    await page.getByRole("button", { name: "Events", exact: true }).click();
    const names = page.locator(".evc-name");
    await names.first().waitFor(WAIT);
    expect(await names.evaluateAll((els) => els.map((e) => [e.getAttribute("title"), e.getAttribute("dir")]))).toEqual(
      events.map((e) => [e.name, "auto"]),
    );
    await run.screenshots("events-long-names", { window: true });
    await run.close();
  }, LONG);

  it("fits the smallest window", async () => {
    const run = await browser.open({ viewport: { width: 960, height: 640 }, bridge: { answers: { ...SIGNED_IN, staged_list: { value: { files: rows(["IMG_4103.JPG"]), dropped: 0 } } } } });
    const { page } = run;
    await page.getByRole("navigation", { name: "Primary" }).waitFor(WAIT);
    await page.getByText("Welcome back, Meera").waitFor(WAIT);
    await run.screenshots("dashboard-min-window", { window: true });
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    await page.getByRole("button", { name: "Upload 10 files" }).waitFor(WAIT);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth > innerWidth);
    expect(overflow).toBe(false);
    await run.screenshots("upload-min-window", { window: true });
    await run.close();
  }, LONG);
});
