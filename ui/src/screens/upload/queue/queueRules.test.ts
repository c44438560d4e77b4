import {
  firstByRank,
  formatEta,
  groupViews,
  kindLabel,
  progressFromJobs,
  queueStats,
  stateLook,
  type JobDto,
} from "./queueRules";

const MiB = 1024 * 1024;

function job(id: string, state: string, extra: Partial<JobDto> = {}): JobDto {
  return {
    id,
    event_id: "ev1",
    event_name: "Wedding",
    filename: `${id}.jpg`,
    state: state as JobDto["state"],
    pct: 0,
    error: null,
    abs_path: `/cards/${id}.jpg`,
    ext: "jpg",
    size_bytes: 0,
    duplicate: false,
    ...extra,
  };
}

describe("time left", () => {
  it.each([
    [0.2, "1s"],
    [42.4, "42s"],
    [90, "1m 30s"],
    [120, "2m"],
    [5400, "1h 30m"],
    [7200, "2h"],
  ])("%s seconds read %s", (seconds, text) => {
    expect(formatEta(seconds * 2 * MiB, 2)).toBe(text);
  });

  it("has no figure without bytes left or without speed", () => {
    expect(formatEta(10 * MiB, 0)).toBe("—");
    expect(formatEta(0, 3)).toBe("—");
    expect(formatEta(10 * MiB, Number.NaN)).toBe("—");
    expect(formatEta(10 * MiB, 1e-320)).toBe("—");
  });
});

describe("file kind", () => {
  it("names raw and video files by extension", () => {
    expect([kindLabel("CR3"), kindLabel("3fr"), kindLabel("m4v"), kindLabel("jpg"), kindLabel("")]).toEqual([
      "RAW",
      "RAW",
      "VIDEO",
      "",
      "",
    ]);
  });
});

describe("queue counters", () => {
  it("splits bytes by state and counts done jobs, not bytes, for the percent", () => {
    const s = queueStats([
      job("a", "uploading", { size_bytes: 100, pct: 40 }),
      job("b", "done", { size_bytes: 300 }),
      job("c", "failed", { size_bytes: 50 }),
      job("d", "paused", { size_bytes: 20 }),
      job("e", "pending", { size_bytes: 10, pct: 250 }),
      job("f", "archived-ish"),
    ]);
    expect(s).toEqual({
      uploading: 1,
      done: 1,
      failed: 1,
      queued: 3,
      paused: 1,
      total: 6,
      doneBytes: 340,
      remainingBytes: 90,
      totalBytes: 480,
      percent: (1 / 6) * 100,
    });
    expect(queueStats([]).percent).toBe(0);
  });

  it("clamps out-of-range progress of an uploading job", () => {
    const s = queueStats([job("a", "uploading", { size_bytes: 100, pct: 140 })]);
    expect([s.doneBytes, s.remainingBytes]).toEqual([100, 0]);
  });
});

describe("ranks and groups", () => {
  it("lists the first jobs by state rank and keeps the native order within a rank", () => {
    const jobs = [
      job("1", "done"),
      job("2", "pending"),
      job("3", "weird"),
      job("4", "failed"),
      job("5", "paused"),
      job("6", "uploading"),
      job("7", "pending"),
      job("8", "failed"),
    ];
    const ids = (limit: number) => firstByRank(jobs, limit).map((j) => j.id);
    expect(ids(200)).toEqual(["6", "4", "8", "2", "7", "5", "1", "3"]);
    // A cut inside a rank keeps that rank's oldest jobs.
    expect(ids(4)).toEqual(["6", "4", "8", "2"]);
    expect(ids(7)).toEqual(["6", "4", "8", "2", "7", "5", "1"]);
    expect(ids(0)).toEqual([]);
    // A job late in the list still outranks the early ones that filled the cut.
    const late = [job("a", "done"), job("b", "done"), job("c", "done"), job("d", "uploading")];
    expect(firstByRank(late, 2).map((j) => j.id)).toEqual(["d", "a"]);
    expect(stateLook("weird")).toEqual({ label: "", tone: "neutral", rank: 4 });
    expect(stateLook("toString")).toEqual({ label: "", tone: "neutral", rank: 4 });
  });

  it("puts the selected event first, counted from its own list", () => {
    const events = [
      { event_id: "a", event_name: "A", completed: 1, failed: 1, total: 3 },
      { event_id: "b", event_name: "B", completed: 0, failed: 0, total: 0 },
      { event_id: "c", event_name: "C", completed: 9, failed: 0, total: 9 },
    ];
    const own = [job("x", "done"), job("y", "done"), job("z", "pending")];
    const views = groupViews(events, "c", queueStats(own));
    expect(views.map((v) => [v.eventId, v.selected, v.done, v.total, v.percent, v.failed])).toEqual([
      ["c", true, 2, 3, 67, 0],
      ["a", false, 1, 3, 33, 1],
      ["b", false, 0, 0, 0, 0],
    ]);
  });

  it("builds per-event counters in the order each event is first met", () => {
    const p = progressFromJobs([
      job("1", "done", { event_id: "b", event_name: "B" }),
      job("2", "failed", { event_id: "a", event_name: "A" }),
      job("3", "pending", { event_id: "b", event_name: "B" }),
    ]);
    expect(p.events).toEqual([
      { event_id: "b", event_name: "B", completed: 1, failed: 0, total: 2 },
      { event_id: "a", event_name: "A", completed: 0, failed: 1, total: 1 },
    ]);
  });
});
