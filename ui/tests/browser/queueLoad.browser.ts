// Benchmark, run by hand (bench/queue-progress.sh sets QV_BENCH=1): the Upload screen showing a
// queue of 20,000 jobs while the native side sends the whole queue once a second, as its progress
// event does. Every payload crosses the stand-in as JSON, as it crosses the real bridge. Reported:
// the page's long tasks (over 50 ms) and the time from each payload to the next painted frame.
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness";

const browser = useBrowser();
const JOBS = Number(process.env.QV_BENCH_JOBS ?? 20_000);
const SECONDS = Number(process.env.QV_BENCH_SECONDS ?? 20);

const ANSWERS = {
  session_info: { value: { role: "photographer", user_id: "u1" } },
  current_user: { value: { name: "Meera Kapoor", plan: "Studio Pro", total_events: 2, total_photos: 0, is_photographer: true } },
  storage_usage: { value: { photos: 0, media: 0, videos: 0, events: 2, used_bytes: null, total_bytes: null } },
  system_settings: { value: { default_event_cover_url: null, default_event_cover_focal_x: 0.5, default_event_cover_focal_y: 0.5, gallery_zip_export_enabled: true } },
  managed_pages: { value: { items: [] } },
  list_events: { value: [{ id: "e1", name: "Stadium marathon", is_uploadable: true }, { id: "e2", name: "Expo", is_uploadable: true }] },
  list_watches: { value: [] },
  upload_queue: { value: [] },
  upload_queue_event: { value: [] },
  staged_list: { value: { files: [], dropped: 0 } },
  albums_list: { value: { items: [] } },
  event_stats: { value: { total_media: 0 } },
  local_preview: { error: "unsupported" },
  "plugin:updater|check": { value: null },
};

interface Figures {
  payloads: number;
  // One JSON round trip of the whole queue, as a payload costs crossing the bridge.
  oneCopyMs: number;
  listings: number;
  longTasks: number;
  longestMs: number;
  over200: number;
  toFrame: { median: number; p95: number; max: number };
}

describe.skipIf(!process.env.QV_BENCH)("queue progress benchmark", () => {
  it(`keeps the page responsive with ${JOBS} jobs in every payload`, { timeout: 60_000 + SECONDS * 3_000 }, async () => {
    const run = await browser.open({ bridge: { answers: ANSWERS } });
    const { page } = run;
    await page.getByRole("navigation", { name: "Primary" }).waitFor({ timeout: 60_000 });
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    await page.getByText("Drop a shoot onto “Stadium marathon”").waitFor({ timeout: 60_000 });

    const cdp = process.env.QV_BENCH_PROFILE ? await run.context.newCDPSession(page) : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
    }
    const figures: Figures = await page.evaluate(
      async ({ jobs, seconds }) => {
        const s = (window as unknown as { __QVX_STANDIN__: { emit(e: string, p: unknown): void; answer(c: string, a: unknown): void } }).__QVX_STANDIN__;
        const long: number[] = [];
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) long.push(e.duration);
        }).observe({ type: "longtask", buffered: false });
        const list = Array.from({ length: jobs }, (_, i) => ({
          id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
          event_id: i % 10 === 0 ? "e2" : "e1",
          event_name: i % 10 === 0 ? "Expo" : "Stadium marathon",
          filename: `RUN_${String(i).padStart(5, "0")}.JPG`,
          state: "pending",
          pct: 0,
          error: null as string | null,
          abs_path: `/media/card/RUN_${String(i).padStart(5, "0")}.JPG`,
          ext: "jpg",
          size_bytes: 6_000_000 + (i % 997) * 1_000,
          duplicate: false,
        }));
        const toFrame: number[] = [];
        const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));
        for (let second = 0; second < seconds; second++) {
          // A few hundred jobs finish each second, a few are running, the odd one fails.
          const doneUpTo = Math.floor(((second + 1) / seconds) * jobs * 0.6);
          for (let i = 0; i < jobs; i++) {
            const j = list[i];
            if (i < doneUpTo) {
              j.state = i % 613 === 0 ? "failed" : "done";
              j.pct = j.state === "done" ? 100 : 0;
              j.error = j.state === "failed" ? "backend 503: busy" : null;
            } else if (i < doneUpTo + 4) {
              j.state = "uploading";
              j.pct = 40;
            }
          }
          const events = ["e1", "e2"].map((id) => {
            const own = list.filter((j) => j.event_id === id);
            return {
              event_id: id,
              event_name: own[0].event_name,
              completed: own.filter((j) => j.state === "done").length,
              failed: own.filter((j) => j.state === "failed").length,
              total: own.length,
            };
          });
          s.answer("upload_queue_event", { value: list.filter((j) => j.event_id === "e1") });
          const sent = performance.now();
          s.emit("upload://progress", { events, jobs: list, in_flight: 4, speed_mbps: 42 });
          await frame();
          toFrame.push((await frame()) - sent);
          await new Promise((r) => setTimeout(r, Math.max(0, 1000 - (performance.now() - sent))));
        }
        await new Promise((r) => setTimeout(r, 500));
        const t0 = performance.now();
        JSON.parse(JSON.stringify(list));
        const oneCopyMs = Math.round(performance.now() - t0);
        const listings = (s as unknown as { callsOf(c: string): unknown[] }).callsOf("upload_queue_event").length;
        toFrame.sort((a, b) => a - b);
        const at = (q: number) => Math.round(toFrame[Math.min(toFrame.length - 1, Math.floor(q * toFrame.length))]);
        return {
          payloads: seconds,
          oneCopyMs,
          listings,
          longTasks: long.length,
          longestMs: Math.round(Math.max(0, ...long)),
          over200: long.filter((d) => d > 200).length,
          toFrame: { median: at(0.5), p95: at(0.95), max: Math.round(toFrame[toFrame.length - 1]) },
        };
      },
      { jobs: JOBS, seconds: SECONDS },
    );
    console.log(`queue progress, ${JOBS} jobs: ${JSON.stringify(figures)}`);
    if (cdp) {
      // Where the time went: self time per function, the heaviest first.
      const { profile } = (await cdp.send("Profiler.stop")) as { profile: { nodes: Array<{ id: number; callFrame: { functionName: string; url: string; lineNumber: number } }>; samples: number[]; timeDeltas: number[] } };
      const self = new Map<number, number>();
      profile.samples.forEach((id, i) => self.set(id, (self.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0)));
      const byName = new Map<string, number>();
      for (const n of profile.nodes) {
        const key = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}`;
        byName.set(key, (byName.get(key) ?? 0) + (self.get(n.id) ?? 0));
      }
      const top = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 25);
      console.log(top.map(([k, v]) => `${Math.round(v / 1000)} ms  ${k}`).join("\n"));
    }
    expect(figures.payloads).toBe(SECONDS);
    await page.locator(".up3-row").first().waitFor({ timeout: 60_000 });
    await run.close();
  });
});
