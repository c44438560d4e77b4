import { describe, expect, it } from "vitest";
import type { JobDto } from "../bridge/types";
import { deriveInsights, progressFromJobs, resumableCount, resumeNotice, watchEntry, withCounters } from "./insights";
import {
  accountInitials,
  canSeeSidebarEntry,
  deriveActingPhotographerId,
  routeTitle,
  sessionKey,
  sidebarEntries,
  studioLabel,
  type Rights,
} from "./session";

const visible = (rights: Rights) => sidebarEntries.filter((e) => canSeeSidebarEntry(e, rights)).map((e) => e.id);
const ALL = ["dashboard", "events", "upload", "camera", "lightroom", "activity", "storage", "pro", "settings", "account"];
const BASE = ["dashboard", "events", "upload", "activity", "storage", "settings", "account"];
const no = { isPhotographer: false, isCrew: false, canUpload: false };

describe("sidebar rights", () => {
  it.each<[string, Rights, string[]]>([
    ["photographer (or admin)", { ...no, isPhotographer: true }, ALL],
    ["nobody special", no, BASE],
    ["uploader to some event", { ...no, canUpload: true }, ["dashboard", "events", "upload", "camera", "activity", "storage", "settings", "account"]],
    ["studio crew", { ...no, isCrew: true }, ["dashboard", "events", "upload", "camera", "lightroom", "activity", "storage", "settings", "account"]],
  ])("%s", (_who, rights, ids) => {
    expect(visible(rights)).toEqual(ids);
  });
});

describe("acting photographer", () => {
  const pages = [{ photographer_id: 7, studio_name: "North" }, { photographer_id: "9", owner_name: "Ravi" }];
  it.each<[string, typeof pages, boolean, unknown, string | null]>([
    ["no pages: nobody", [], false, "7", null],
    ["crew without a stored choice: the first page", pages, false, "", "7"],
    ["photographer without a stored choice: themself", pages, true, "", null],
    ["a stored page wins, compared as text", pages, true, "9", "9"],
    ["a stored id that is no longer a page is ignored", pages, false, "12", "7"],
    ["a stored number matches its text", pages, true, 7, "7"],
  ])("%s", (_case, list, photographer, stored, want) => {
    expect(deriveActingPhotographerId(list, photographer, stored)).toBe(want);
  });

  it.each([
    [{ photographer_id: 3, studio_name: "  Lumen  ", owner_name: "Asha" }, "Lumen"],
    [{ photographer_id: 3, studio_name: "  ", owner_name: " Asha " }, "Asha"],
    [{ photographer_id: 3, studio_name: null }, "Studio #3"],
  ])("studio label of %j is %s", (page, label) => {
    expect(studioLabel(page)).toBe(label);
  });
});

describe("names", () => {
  it.each([
    ["Meera Kapoor Studio", "MK"],
    ["  lumen  ", "LU"],
    ["Ā", "Ā"],
    ["", "QV"],
    [null, "QV"],
    ["  ", "QV"],
  ])("initials of %j are %s", (name, initials) => {
    expect(accountInitials(name)).toBe(initials);
  });

  it("titles a route by its sidebar label, or its id with a capital", () => {
    expect(routeTitle("pro")).toBe("Pro Plans");
    expect(routeTitle("camera")).toBe("Camera Connect");
    expect(routeTitle("somewhere")).toBe("Somewhere");
  });

  it("keys a session by role and user", () => {
    expect(sessionKey({ role: "photographer", user_id: "u1" })).toBe("photographer:u1");
    expect(sessionKey(null)).toBeNull();
  });
});

const job = (event_id: string, state: JobDto["state"], event_name = ""): JobDto => ({
  id: Math.random().toString(36),
  event_id,
  event_name,
  filename: "a.jpg",
  state,
  pct: 0,
  error: null,
  abs_path: "/a.jpg",
  ext: "jpg",
  size_bytes: 1,
  duplicate: false,
});

describe("upload insights", () => {
  it("orders events by their first job and derives the figures", () => {
    const progress = progressFromJobs([job("B", "done", "Beta"), job("A", "pending"), job("B", "failed"), job("A", "done"), job("B", "done")]);
    expect(progress.events.map((e) => [e.event_id, e.event_name, e.completed, e.failed, e.total])).toEqual([
      ["B", "Beta", 2, 1, 3],
      ["A", "A", 1, 0, 2],
    ]);
    const insights = deriveInsights(progress, () => {});
    expect(insights.byEvent.B).toEqual({ pct: 67, active: false, completed: 2, total: 3 });
    expect(insights.byEvent.A).toEqual({ pct: 50, active: true, completed: 1, total: 2 });
    expect([insights.totalCompleted, insights.totalFailed, insights.total, insights.uploadingEvents]).toEqual([3, 1, 5, 1]);
  });

  it("an event whose jobs are all done is at 100 % and not active", () => {
    const i = deriveInsights(progressFromJobs([job("E", "done"), job("E", "done")]), () => {});
    expect(i.byEvent.E).toMatchObject({ pct: 100, active: false });
    expect(i.uploadingEvents).toBe(0);
  });

  it("counts waiting jobs for the resume notice", () => {
    expect(resumableCount([job("a", "pending"), job("a", "uploading"), job("a", "paused")])).toBe(3);
    expect(resumableCount([job("a", "failed"), job("a", "done")])).toBe(0);
    expect(resumeNotice(3)).toBe("Resuming 3 uploads from your last session.");
    expect(resumeNotice(1)).toBe("Resuming 1 upload from your last session.");
  });

  it("copies watch counters by folder and keeps entries missing from the reply", () => {
    const dto = (canonical: string, picked_up: number) => ({ path: canonical, canonical, event_id: "e", event_name: "E", picked_up, skipped: 0 });
    const list = [watchEntry(dto("/a", 0)), watchEntry(dto("/b", 1))];
    const next = withCounters(list, [dto("/a", 5)]);
    expect(next.map((w) => [w.canonical, w.pickedUp])).toEqual([["/a", 5], ["/b", 1]]);
    expect(next[1]).toBe(list[1]);
    expect(withCounters(next, [dto("/a", 5)])).toBe(next);
  });

  it("copies a watch's failures and whether its folder is away, and back", () => {
    const dto = { path: "/a", canonical: "/a", event_id: "e", event_name: "E", picked_up: 1, skipped: 0 };
    const list = [watchEntry(dto)];
    expect(list[0]).toMatchObject({ failed: 0, waiting: false, reason: null });
    const away = withCounters(list, [{ ...dto, failed: 2, state: "waiting", reason: "it was moved away" }]);
    expect(away[0]).toMatchObject({ failed: 2, waiting: true, reason: "it was moved away" });
    const back = withCounters(away, [{ ...dto, failed: 2, state: "watching", reason: null }]);
    expect(back[0]).toMatchObject({ failed: 2, waiting: false, reason: null });
  });
});
