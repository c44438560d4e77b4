// Benchmark, run by hand (bench/queue-progress.sh sets QV_BENCH=1): the Upload screen showing a
// queue of 20,000 jobs while the native side sends the whole queue once a second, as its progress
// event does. The page pays what it pays under the shell: each payload arrives as JSON text in a
// task of its own and is parsed once; the selected event's listing answers as JSON text, parsed
// once, in its own task after the native side's listing time. Reported: the page's long tasks
// (over 50 ms) and the time from each payload to the next painted frame. QV_BENCH_PROFILE=1 adds
// self time per function, QV_BENCH_TRACE=1 the main thread's timeline events by name.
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
  // Replies reach the page one task each, as the shell's do, not all in the task that asked.
  local_preview: { error: "unsupported", delayMs: 5 },
  "plugin:updater|check": { value: null },
};

// What the native side spends listing the event's jobs before its answer reaches the page (its
// own threads; the page is free meanwhile).
const LISTING_MS = Number(process.env.QV_BENCH_LISTING_MS ?? 50);

interface Figures {
  payloads: number;
  listings: number;
  // The unavoidable part: one parse of a payload's text and of an answer's, as the bridge does.
  parsePayloadMs: number;
  parseAnswerMs: number;
  payloadMB: number;
  // The page's own long tasks (over 50 ms); the benchmark's own work, which stands for the native
  // side's, is left out.
  longTasks: number;
  longestMs: number;
  p95Ms: number;
  over200: number;
  toFrame: { median: number; p95: number; max: number };
}

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  tid: number;
  pid: number;
  cat: string;
  args?: { name?: string; data?: { functionName?: string; url?: string; lineNumber?: number } };
}

// The tracing domain's events, which the client's typings leave out.
interface Events {
  on(event: string, f: (e: unknown) => void): void;
  once(event: string, f: (e: unknown) => void): void;
}

describe.skipIf(!process.env.QV_BENCH)("queue progress benchmark", () => {
  it(`keeps the page responsive with ${JOBS} jobs in every payload`, { timeout: 60_000 + SECONDS * 3_000 }, async () => {
    const run = await browser.open({ bridge: { answers: ANSWERS } });
    const { page } = run;
    await page.getByRole("navigation", { name: "Primary" }).waitFor({ timeout: 60_000 });
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    await page.getByText("Drop a shoot onto “Stadium marathon”").waitFor({ timeout: 60_000 });

    const mode = process.env.QV_BENCH_PROFILE ? "profile" : process.env.QV_BENCH_TRACE ? "trace" : "";
    const cdp = mode ? await run.context.newCDPSession(page) : null;
    if (cdp && mode === "profile") {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
    }
    const trace: TraceEvent[] = [];
    if (cdp && mode === "trace") {
      (cdp as unknown as Events).on("Tracing.dataCollected", (e) => void trace.push(...(e as { value: TraceEvent[] }).value));
      await cdp.send("Tracing.start", {
        transferMode: "ReportEvents",
        traceConfig: { includedCategories: ["toplevel", "devtools.timeline", "v8", "blink", "blink.user_timing", "__metadata"], excludedCategories: ["*"] },
      });
    }
    const figures: Figures = await page.evaluate(
      async ({ jobs, seconds, listingMs }) => {
        interface StandIn {
          emitJson(e: string, text: string): void;
          answer(c: string, a: unknown): void;
          callsOf(c: string): unknown[];
        }
        const s = (window as unknown as { __QVX_STANDIN__: StandIn }).__QVX_STANDIN__;
        const long: PerformanceEntry[] = [];
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) long.push(e);
        }).observe({ type: "longtask", buffered: false });
        // Spans of the benchmark's own work: building the native side's texts.
        const own: Array<[number, number]> = [];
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
        const nextTask = () => new Promise((r) => setTimeout(r, 0));
        let payloadText = "";
        let answerText = "";
        for (let second = 0; second < seconds; second++) {
          const built = performance.now();
          performance.mark("qv:build");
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
            const mine = list.filter((j) => j.event_id === id);
            return {
              event_id: id,
              event_name: mine[0].event_name,
              completed: mine.filter((j) => j.state === "done").length,
              failed: mine.filter((j) => j.state === "failed").length,
              total: mine.length,
            };
          });
          // The shell hands both over as JSON text, each in a task of its own.
          payloadText = JSON.stringify({ events, jobs: list, in_flight: 4, speed_mbps: 42 });
          answerText = JSON.stringify(list.filter((j) => j.event_id === "e1"));
          s.answer("upload_queue_event", { json: answerText, delayMs: listingMs });
          own.push([built, performance.now()]);
          await nextTask();
          const sent = performance.now();
          performance.mark("qv:payload");
          s.emitJson("upload://progress", payloadText);
          await frame();
          toFrame.push((await frame()) - sent);
          await new Promise((r) => setTimeout(r, Math.max(0, 1000 - (performance.now() - sent))));
        }
        await new Promise((r) => setTimeout(r, 1500));
        const timed = (f: () => unknown) => {
          const t0 = performance.now();
          f();
          return Math.round(performance.now() - t0);
        };
        const parsePayloadMs = timed(() => JSON.parse(payloadText));
        const parseAnswerMs = timed(() => JSON.parse(answerText));
        const listings = s.callsOf("upload_queue_event").length;
        const mine = long
          .filter((e) => !own.some(([a, b]) => e.startTime <= a + 1 && e.startTime + e.duration >= b - 1))
          .map((e) => e.duration)
          .sort((a, b) => a - b);
        toFrame.sort((a, b) => a - b);
        const at = (v: number[], q: number) => Math.round(v.length ? v[Math.min(v.length - 1, Math.floor(q * v.length))] : 0);
        return {
          payloads: seconds,
          listings,
          parsePayloadMs,
          parseAnswerMs,
          payloadMB: Math.round(payloadText.length / 1e5) / 10,
          longTasks: mine.length,
          longestMs: Math.round(mine.length ? mine[mine.length - 1] : 0),
          p95Ms: at(mine, 0.95),
          over200: mine.filter((d) => d > 200).length,
          toFrame: { median: at(toFrame, 0.5), p95: at(toFrame, 0.95), max: Math.round(toFrame[toFrame.length - 1]) },
        };
      },
      { jobs: JOBS, seconds: SECONDS, listingMs: LISTING_MS },
    );
    console.log(`queue progress, ${JOBS} jobs: ${JSON.stringify(figures)}`);
    if (cdp && mode === "profile") {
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
    if (cdp && mode === "trace") {
      // Where the time went on the page's main thread, by the timeline's own event names
      // (inclusive times: a function call includes the parse and the rendering it ran).
      const done = new Promise<void>((r) => (cdp as unknown as Events).once("Tracing.tracingComplete", () => r()));
      await cdp.send("Tracing.end");
      await done;
      const main = trace.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
      const sums = new Map<string, { ms: number; n: number }>();
      for (const e of trace) {
        if (!main || e.pid !== main.pid || e.tid !== main.tid || e.ph !== "X" || !e.dur) continue;
        const v = sums.get(e.name) ?? { ms: 0, n: 0 };
        v.ms += e.dur / 1000;
        v.n++;
        sums.set(e.name, v);
      }
      const top = [...sums].sort((a, b) => b[1].ms - a[1].ms).slice(0, 25);
      console.log(top.map(([k, v]) => `${Math.round(v.ms)} ms  ${v.n}×  ${k}`).join("\n"));
      // The longest tasks, each with what ran inside it (the heaviest events one level down).
      const onMain = trace.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.dur);
      // Tasks are named by the benchmark's marks inside them: "qv:build" is its own work, "qv:payload"
      // the delivery of a payload; the others are the page's (rendering, listing replies).
      const marks = trace.filter((e) => e.name.startsWith("qv:"));
      const named = (t: TraceEvent) => marks.filter((m) => m.ts >= t.ts && m.ts <= t.ts + t.dur!).map((m) => m.name);
      const tasks = onMain
        .filter((e) => e.name === "ThreadControllerImpl::RunTask" && !named(e).includes("qv:build"))
        .sort((a, b) => b.dur! - a.dur!)
        .slice(0, 10);
      for (const t of tasks) {
        const inside = onMain
          .filter((e) => e !== t && e.ts >= t.ts && e.ts + e.dur! <= t.ts + t.dur! && e.dur! > 3000)
          .sort((a, b) => a.ts - b.ts);
        const lines = inside.slice(0, 14).map((e) => {
          const d = e.args?.data;
          const where = d?.functionName || d?.url ? ` ${d.functionName ?? ""} ${String(d.url ?? "").split("/").pop()}:${d.lineNumber ?? ""}` : "";
          return `    +${Math.round((e.ts - t.ts) / 1000)} ${Math.round(e.dur! / 1000)} ms ${e.name}${where}`;
        });
        console.log(`task ${Math.round(t.dur! / 1000)} ms ${[...new Set(named(t))].join(" ")}\n${lines.join("\n")}`);
      }
    }
    expect(figures.payloads).toBe(SECONDS);
    await page.locator(".up3-row").first().waitFor({ timeout: 60_000 });
    await run.audit("upload-queue-under-load");
    await run.close();
  });
});
