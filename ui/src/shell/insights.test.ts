import { describe, expect, it } from "vitest";
import { SessionSpeed, SPEED_GAP_MS } from "./insights";

describe("the session's average speed", () => {
  // [speed, in flight, at ms] per progress event.
  it.each([
    ["no event", [], 0],
    ["one event: no time yet", [[8, 2, 0]], 0],
    ["steady", [[8, 2, 0], [8, 2, 1000], [8, 2, 2000]], 8],
    ["weighted by time", [[4, 1, 0], [10, 1, 1000], [0, 1, 4000]], (4 * 1000 + 10 * 3000) / 4000],
    // The queue drained at 2 s and stood idle for a minute: the idle time is not averaged in, and
    // the figure stays once uploads stop.
    ["idle time left out", [[6, 1, 0], [6, 1, 2000], [0, 0, 2000], [0, 0, 62_000]], 6],
    ["a long gap counts as the gap limit", [[6, 1, 0], [2, 1, 60_000], [2, 1, 60_000 + SPEED_GAP_MS]], 4],
  ] as Array<[string, number[][], number]>)("%s", (_t, events, average) => {
    const s = new SessionSpeed();
    let last = 0;
    for (const [speed, inFlight, at] of events) last = s.add(speed, inFlight, at);
    expect(last).toBeCloseTo(average, 6);
  });
});
