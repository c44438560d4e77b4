// Benchmark, run by hand (bench/grid-scroll.sh sets QV_BENCH=1): the media grid of 50,000 items in
// Chromium, scrolled one step per frame from top to bottom and back; the frame intervals tell
// whether each step (scroll, new window of rows, React commit, layout and paint) fits in a frame.
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness";

const browser = useBrowser();
const ITEMS = Number(process.env.QV_BENCH_ITEMS ?? 50_000);

interface Steps {
  steps: number;
  // Main-thread time per step: all its tasks, of which script, and style with layout.
  taskMs?: number;
  scriptMs?: number;
  layoutMs?: number;
  median: number;
  p95: number;
  p99: number;
  max: number;
  over: number;
  maxRows: number;
}

interface Figures {
  firstTileMs: number;
  frameMs: number;
  gridHeight: number;
  jumps: Steps;
  small: Steps;
}

describe.skipIf(!process.env.QV_BENCH)("grid scroll benchmark", () => {
  it(`scrolls ${ITEMS} items a step per frame`, { timeout: 180_000 }, async () => {
    const started = Date.now();
    const run = await browser.open({ site: "media", path: `/?view=grid&n=${ITEMS}&theme=light&pictures=${process.env.QV_BENCH_PICTURES ?? "full"}` });
    await run.page.locator(".mtile").first().waitFor();
    const firstTileMs = Date.now() - started;
    await run.page.evaluate(() => {
      const scroller = document.querySelector<HTMLElement>("[data-testid=scroller]")!;
      const grid = document.querySelector<HTMLElement>(".mgrid")!;
      const nextFrame = () => new Promise<number>((r) => requestAnimationFrame(r));
      const w = window as unknown as Record<string, unknown>;
      // The display's frame length, from a quiet second.
      w.__frameMs = async () => {
        const quiet: number[] = [];
        let t = await nextFrame();
        for (let i = 0; i < 60; i++) {
          const n = await nextFrame();
          quiet.push(n - t);
          t = n;
        }
        quiet.sort((a, b) => a - b);
        return quiet[quiet.length >> 1];
      };
      // `count` steps of `size` px, half down and half back up, one per frame.
      w.__steps = async (kind: "jumps" | "small", frameMs: number) => {
        const count = kind === "jumps" ? 600 : 480;
        const size =
          kind === "jumps" ? Math.floor((scroller.scrollHeight - scroller.clientHeight) / 300) : Math.round(scroller.clientHeight * 0.6);
        if (kind === "small") scroller.scrollTop = scroller.scrollHeight / 3;
        const intervals: number[] = [];
        let maxRows = 0;
        let last = await nextFrame();
        for (let i = 0; i < count; i++) {
          scroller.scrollTop += i < count / 2 ? size : -size;
          const now = await nextFrame();
          intervals.push(now - last);
          last = now;
          maxRows = Math.max(maxRows, grid.querySelectorAll(".mgrid-row").length);
        }
        const sorted = [...intervals].sort((a, b) => a - b);
        const pick = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
        return {
          steps: intervals.length,
          median: pick(0.5),
          p95: pick(0.95),
          p99: pick(0.99),
          max: sorted[sorted.length - 1],
          over: intervals.filter((v) => v > frameMs * 1.5).length,
          maxRows,
        };
      };
    });
    // The main thread's own time per step (script, style, layout and the rest of its tasks), read
    // from the browser's counters around each run.
    const cdp = await run.context.newCDPSession(run.page);
    await cdp.send("Performance.enable");
    const metrics = async () =>
      Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value])) as Record<string, number>;
    const frameMs = await run.page.evaluate(() => (window as unknown as { __frameMs: () => Promise<number> }).__frameMs());
    const phase = async (kind: "jumps" | "small"): Promise<Steps> => {
      const before = await metrics();
      const st = await run.page.evaluate(
        ([k, f]) => (window as unknown as { __steps: (k: string, f: number) => Promise<Steps> }).__steps(k, f),
        [kind, frameMs] as const,
      );
      const after = await metrics();
      const per = (key: string) => ((after[key] - before[key]) * 1000) / st.steps;
      return { ...st, taskMs: per("TaskDuration"), scriptMs: per("ScriptDuration"), layoutMs: per("LayoutDuration") + per("RecalcStyleDuration") };
    };
    const jumps = await phase("jumps");
    const small = await phase("small");
    const gridHeight = await run.page.evaluate(() => document.querySelector<HTMLElement>(".mgrid")!.offsetHeight);
    const figures = { frameMs, gridHeight, jumps, small };
    const f: Figures = { firstTileMs, ...figures };
    const ms = (v: number) => `${v.toFixed(1)} ms`;
    const line = (what: string, st: Steps) =>
      `${what}: ${st.steps} steps, median ${ms(st.median)}, p95 ${ms(st.p95)}, p99 ${ms(st.p99)}, max ${ms(st.max)}, ` +
      `${st.over} over 1.5 frames, at most ${st.maxRows} rows in the page; main thread per step ${ms(st.taskMs ?? 0)} ` +
      `(script ${ms(st.scriptMs ?? 0)}, style and layout ${ms(st.layoutMs ?? 0)})`;
    console.log(
      `grid scroll, ${ITEMS} items (grid ${f.gridHeight} px high), frame ${ms(f.frameMs)}, first tiles after ${f.firstTileMs} ms\n` +
        `  ${line("jumps to unseen rows", f.jumps)}\n  ${line("steps of 60 % of the view", f.small)}`,
    );
    expect(f.jumps.steps).toBe(600);
    // After the figures, so the audit costs them nothing.
    await run.audit("grid-scrolled");
    await run.close();
  });
});
