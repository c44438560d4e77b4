// Uploads that are held, as the photographer sees them, in Chromium under the shell's policy with
// the stand-in bridge as the native side: a pause that holds the files arriving after it, a
// session that ends during uploads, a venue's login page in the way and a full data disk.
// Screenshots in both themes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness";

const browser = useBrowser();
const LONG = 120_000;
const WAIT = { timeout: 60_000 };

const SESSION = { role: "photographer", user_id: "u1" };
const EVENT = { id: "e1", name: "Meera & Arjun — Wedding", date: "2026-11-21", is_uploadable: true };
const SIGNED_IN = {
  session_info: { value: SESSION },
  current_user: { value: { name: "Meera Kapoor", plan: "Studio Pro", total_events: 1, total_photos: 8400, is_photographer: true } },
  storage_usage: { value: { photos: 8400, media: 8650, videos: 250, events: 1, used_bytes: null, total_bytes: null } },
  system_settings: { value: { default_event_cover_url: null, default_event_cover_focal_x: 0.5, default_event_cover_focal_y: 0.5, gallery_zip_export_enabled: true } },
  managed_pages: { value: { items: [] } },
  list_events: { value: [EVENT] },
  list_watches: { value: [] },
  albums_list: { value: { items: [] } },
  event_stats: { value: { total_media: 1240, total_photos: 1180, total_videos: 60 } },
  staged_list: { value: { files: [], dropped: 0 } },
  "plugin:updater|check": { value: null },
};

function job(n: number, state: string) {
  const name = `IMG_${4100 + n}.JPG`;
  return {
    id: `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`,
    event_id: EVENT.id,
    event_name: EVENT.name,
    filename: name,
    state,
    pct: state === "done" ? 100 : 0,
    error: null as string | null,
    next_attempt_at: undefined as string | undefined,
    abs_path: `/media/EOS_DIGITAL/DCIM/100CANON/${name}`,
    ext: "jpg",
    size_bytes: 7_340_032 + n * 181_113,
    duplicate: false,
  };
}

const payload = (jobs: ReturnType<typeof job>[], inFlight: number, speed: number) => ({
  events: [{ event_id: EVENT.id, event_name: EVENT.name, completed: jobs.filter((j) => j.state === "done").length, failed: 0, total: jobs.length }],
  jobs,
  in_flight: inFlight,
  speed_mbps: speed,
});

const stat = (page: Page, label: string) =>
  page.locator(".up3-stat", { has: page.locator(".up3-stat-label", { hasText: new RegExp(`^${label}$`) }) }).locator(".up3-stat-value");

describe("held uploads", () => {
  // The payload's speed of 0 is the test's own: this checks how the head shows a held queue and
  // no speed; that the native side's speed falls to 0 once nothing moves is the engine's test.
  it("a pause lists the files that arrive after it as paused, and the head shows a held queue with no speed as —", async () => {
    const done = [1, 2, 3].map((n) => job(n, "done"));
    const run = await browser.open({ bridge: { answers: { ...SIGNED_IN, upload_queue: { value: done }, upload_queue_event: { value: done } } } });
    const { page } = run;
    await page.getByRole("navigation", { name: "Primary" }).waitFor(WAIT);
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    await page.getByText("3/3 · 100%").waitFor(WAIT);

    // The pause was pressed while these ran; a card imported afterwards waits behind it.
    const held = [...done, ...[4, 5, 6, 7].map((n) => job(n, "paused"))];
    await run.standIn((s, p) => {
      s.answer("upload_queue_event", { value: p.jobs });
      s.emit("upload://progress", p);
    }, payload(held, 0, 0));
    await page.getByText("3/7 · 43%").waitFor(WAIT);
    await page.waitForFunction(() => document.querySelectorAll(".up3-row").length === 7, null, WAIT);
    expect(await page.locator(".up3-row .up3-state", { hasText: "Paused" }).count()).toBe(4);
    expect(await stat(page, "Paused").textContent()).toBe("4");
    expect(await page.locator(".up3-reassure").textContent()).toBe("Paused — 4 uploads on hold until you press Resume.");
    expect(await stat(page, "Throughput").textContent()).toBe("—");
    expect(await stat(page, "ETA").textContent()).toBe("—");
    expect(await page.getByRole("button", { name: "Resume", exact: true }).isEnabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Pause", exact: true }).isEnabled()).toBe(false);
    await run.screenshots("upload-queue-paused");
    await run.close();
  }, LONG);

  it("uploads held by a venue's login page and by a full data disk say so on the head, the rows and a banner", async () => {
    const waiting = [job(1, "done"), job(2, "pending"), job(3, "pending")];
    const run = await browser.open({ bridge: { answers: { ...SIGNED_IN, upload_queue: { value: waiting }, upload_queue_event: { value: waiting } } } });
    const { page } = run;
    await page.getByRole("navigation", { name: "Primary" }).waitFor(WAIT);
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    await page.getByText("1/3 · 33%").waitFor(WAIT);

    const soon = new Date(Date.now() + 4 * 60_000).toISOString();
    const portal = "network error: not the platform's answer: a web page answered in its place (HTTP 200)";
    const held = [job(1, "done"), ...[2, 3].map((n) => ({ ...job(n, "pending"), error: portal, next_attempt_at: soon }))];
    await run.standIn((s, p) => {
      s.answer("upload_queue_event", { value: p.jobs });
      s.emit("upload://progress", p);
    }, { ...payload(held, 0, 0), network_wait: "sign_in" });
    await page.getByText("The network here needs a sign-in — open a browser to join it; uploads go on by themselves").waitFor(WAIT);
    await page.waitForFunction(() => document.querySelectorAll(".up3-row").length === 3, null, WAIT);
    await run.screenshots("upload-queue-network-sign-in");

    await run.standIn((s) => s.emit("upload://halted", { reason: "disk_full", message: "database error: database or disk is full" }));
    await page.getByRole("status").filter({ hasText: "The disk that holds Quorvane’s data is full" }).waitFor(WAIT);
    await run.screenshots("upload-queue-disk-full");
    await run.standIn((s) => s.emit("upload://halted", null));
    await page.getByRole("status").filter({ hasText: "The disk that holds Quorvane’s data is full" }).waitFor({ state: "detached", ...WAIT });
    await run.close();
  }, LONG);

  it("a session that ends during uploads brings back the sign-in screen, which says the queue waits", async () => {
    const waiting = [job(1, "done"), job(2, "uploading"), job(3, "pending")];
    const run = await browser.open({ bridge: { answers: { ...SIGNED_IN, upload_queue: { value: waiting }, upload_queue_event: { value: waiting } } } });
    const { page } = run;
    await page.getByRole("navigation", { name: "Primary" }).waitFor(WAIT);
    // The upload meets the revoked session, and the session check then finds nobody signed in.
    await run.standIn((s, p) => {
      s.answer("session_info", { value: null });
      s.emit("upload://progress", p);
      s.emit("auth://stale", {});
    }, payload([job(1, "done"), job(2, "pending"), job(3, "pending")], 0, 0));
    await page.getByRole("heading", { name: "Welcome back" }).waitFor(WAIT);
    await page.getByRole("status").filter({ hasText: "Session ended — sign in to resume uploads." }).waitFor(WAIT);
    await run.screenshots("sign-in-session-ended");
    await run.close();
  }, LONG);
});
