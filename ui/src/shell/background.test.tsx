import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import App from "../App";
import type { JobDto, UploadProgress, WatchDto } from "../bridge/types";
import { probe } from "../testing/dashboardProbe";
import { installStandInBridge, type StandInScript } from "../testing/standInBridge";
import { downloadPercent } from "./banners";

vi.mock("../screens/dashboard/DashboardScreen", () => import("../testing/dashboardProbe"));

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const photographer = { role: "photographer", user_id: "u1" };

function start(answers: StandInScript["answers"] = {}) {
  vi.useFakeTimers();
  const qvx = installStandInBridge(window, {
    answers: { session_info: { value: photographer }, upload_queue: { value: [] }, ...answers },
  });
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(<App />);
  return { qvx, user };
}

const job = (id: string, event_id: string, state: JobDto["state"]): JobDto => ({
  id,
  event_id,
  event_name: `Event ${event_id}`,
  filename: `${id}.jpg`,
  state,
  pct: 0,
  error: null,
  abs_path: `/card/${id}.jpg`,
  ext: "jpg",
  size_bytes: 10,
  duplicate: false,
});
const progress = (inFlight: number, completed: number, total: number): UploadProgress => ({
  events: [{ event_id: "e1", event_name: "Gala", completed, failed: 0, total }],
  jobs: [],
  in_flight: inFlight,
  speed_mbps: 1.5,
});
const watch = (canonical: string, picked_up = 0): WatchDto => ({
  path: canonical,
  canonical,
  event_id: "e1",
  event_name: "Gala",
  picked_up,
  skipped: 0,
});
const toastTexts = () => [...document.querySelectorAll(".toast-msg")].map((t) => t.textContent);
const banner = () => screen.queryByText("Uploads paused — re-open the app window to refresh your session.");

describe("upload insights and the resume notice", () => {
  it("starts from the queue snapshot, follows progress events, and badges Upload while jobs run", async () => {
    const { qvx } = start({ upload_queue: { value: [job("a", "B", "done"), job("b", "A", "pending")] } });
    await flush();
    expect(probe.current!.insights.progress.events.map((e) => e.event_id)).toEqual(["B", "A"]);
    expect(probe.current!.insights.byEvent.B).toMatchObject({ pct: 100, active: false });
    expect(document.querySelector(".sb-badge")).toBeNull();
    act(() => qvx.emit("upload://progress", progress(3, 1, 4)));
    expect(probe.current!.insights).toMatchObject({ inFlight: 3, totalCompleted: 1, total: 4, uploadingEvents: 1, speedMbps: 1.5 });
    expect(document.querySelector(".sb-badge")?.textContent).toBe("3");
  });

  it.each([
    [[job("a", "e", "pending"), job("b", "e", "uploading"), job("c", "e", "paused")], "Resuming 3 uploads from your last session.", 3],
    [[job("a", "e", "pending"), job("b", "e", "done")], "Resuming 1 upload from your last session.", 1],
    [[job("a", "e", "failed"), job("b", "e", "done")], null, 0],
  ])("the first session counts the waiting jobs (%#)", async (jobs, toast, count) => {
    const { qvx } = start({ upload_queue: { value: jobs } });
    await flush();
    expect(toastTexts()).toEqual(toast ? [toast] : []);
    expect(probe.current!.resumedCount).toBe(count);
    if (!count) return;
    // Back to 0 once the uploads have been seen running and have stopped.
    act(() => qvx.emit("upload://progress", progress(1, 0, count)));
    expect(probe.current!.resumedCount).toBe(count);
    act(() => qvx.emit("upload://progress", progress(0, count, count)));
    expect(probe.current!.resumedCount).toBe(0);
  });
});

describe("session-expired banner", () => {
  it("shows on auth://stale while jobs wait, hides once an upload runs", async () => {
    const { qvx } = start();
    await flush();
    act(() => qvx.emit("upload://progress", progress(1, 0, 2)));
    act(() => qvx.emit("auth://stale", {}));
    expect(banner()).not.toBeNull(); // the snapshot it interrupted still counts one in flight
    act(() => qvx.emit("upload://progress", progress(0, 0, 2)));
    expect(banner()).not.toBeNull();
    expect(banner()!.closest("[role=status]")!.className).toBe("rel-banner");
    act(() => qvx.emit("upload://progress", progress(1, 0, 2)));
    expect(banner()).toBeNull();
  });

  it("hides when no event has unfinished jobs, and after a sign-out through the menu", async () => {
    const { qvx } = start();
    await flush();
    act(() => qvx.emit("auth://stale", {}));
    act(() => qvx.emit("upload://progress", progress(0, 2, 2)));
    expect(banner()).toBeNull();
    act(() => qvx.emit("auth://stale", {}));
    expect(banner()).not.toBeNull();
    await act(async () => {
      await probe.current!.signOut();
    });
    await flush(1500);
    expect(banner()).toBeNull();
  });
});

describe("halted-queue banner", () => {
  it.each([
    [
      { reason: "disk_full", message: "database error: database or disk is full" },
      "The disk that holds Quorvane’s data is full",
      "Uploads wait until there is room on it, then go on by themselves.",
    ],
    [
      { reason: "catalog_write", message: "database error: disk I/O error" },
      "Uploads are stopped — Quorvane can’t save its upload queue",
      "They go on by themselves once it can (database error: disk I/O error).",
    ],
  ])("shows why the queue stopped until it goes on (%#)", async (payload, title, sub) => {
    const { qvx } = start();
    await flush();
    expect(screen.queryByText(title)).toBeNull();
    act(() => qvx.emit("upload://halted", payload));
    const shown = screen.getByText(title).closest("[role=status]")!;
    expect(shown.textContent).toBe(title + sub);
    act(() => qvx.emit("upload://halted", null));
    expect(screen.queryByText(title)).toBeNull();
  });
});

describe("watched folders", () => {
  it("takes over the folders still watched, refreshes both every 2 s and stops asking once none is left", async () => {
    let counter = 0;
    const { qvx } = start({
      list_watches: () => [watch("/cards/a", counter), watch("/cards/b", counter * 2)],
    });
    await flush();
    expect(probe.current!.watches.map((w) => w.canonical)).toEqual(["/cards/a", "/cards/b"]);
    const calls = () => qvx.callsOf("list_watches").length;
    const before = calls();
    counter = 4;
    await flush(2000);
    expect(calls()).toBe(before + 1);
    expect(probe.current!.watches.map((w) => w.pickedUp)).toEqual([4, 8]);
    await act(() => probe.current!.stopFolderWatch("/cards/a"));
    await act(() => probe.current!.stopFolderWatch("/cards/b"));
    const after = calls();
    await flush(10_000);
    expect(calls()).toBe(after);
    expect(vi.getTimerCount()).toBeGreaterThan(0); // the session poll goes on
  });

  it("a refused stop still removes the entry and tells the caller; a refused start changes nothing", async () => {
    const { qvx } = start({
      list_watches: { value: [] },
      start_watch: [{ error: "This folder is already being watched." }, { value: watch("/c") }],
      stop_watch: { error: "boom" },
    });
    await flush();
    await expect(act(() => probe.current!.startFolderWatch("/c", "e1", "Gala"))).rejects.toBe("This folder is already being watched.");
    expect(probe.current!.watches).toEqual([]);
    await act(() => probe.current!.startFolderWatch("/c", "e1", "Gala", 5, "Ceremony"));
    expect(qvx.lastArgs("start_watch")).toEqual({ path: "/c", eventId: "e1", eventName: "Gala", albumId: 5, albumName: "Ceremony" });
    expect(probe.current!.watches).toHaveLength(1);
    await expect(act(() => probe.current!.stopFolderWatch("/c"))).rejects.toBe("boom");
    await flush();
    expect(probe.current!.watches).toEqual([]);
  });
});

describe("camera session", () => {
  it("asks for the status at once and every 4 s, drops a replaced session's answer, stops when cleared", async () => {
    const held: Array<(v: unknown) => void> = [];
    const { qvx } = start({
      camera_session_status: (args) =>
        new Promise((resolve) => held.push(() => resolve({ state: "waiting", session: args.sessionId }))),
    });
    await flush();
    act(() => probe.current!.setCameraSession({ eventId: "e1", session_id: "s1" }));
    await flush();
    expect(qvx.callsOf("camera_session_status")).toHaveLength(1);
    act(() => probe.current!.setCameraSession({ eventId: "e1", session_id: "s2" }));
    await flush();
    held[0](null); // s1's late answer
    await flush();
    expect(probe.current!.cameraStatus).toBeNull();
    held[1](null);
    await flush();
    expect(probe.current!.cameraStatus).toEqual({ state: "waiting", session: "s2" });
    await flush(4000);
    expect(qvx.callsOf("camera_session_status")).toHaveLength(3);
    held[2](null);
    await act(() => probe.current!.revokeCameraSession());
    expect(qvx.lastArgs("camera_session_revoke")).toEqual({ eventId: "e1", sessionId: "s2" });
    expect(probe.current!.cameraSession).toBeNull();
    await flush(12_000);
    expect(qvx.callsOf("camera_session_status")).toHaveLength(3);
  });
});

describe("update banner", () => {
  it("shows nothing when there is no update", async () => {
    const { qvx } = start({ "plugin:updater|check": { value: null } });
    await flush();
    expect(qvx.callsOf("plugin:updater|check")).toHaveLength(1);
    expect(document.querySelector(".upd-banner")).toBeNull();
  });

  it("installs and restarts; the download's share never reads 100 % before it has finished", async () => {
    expect([downloadPercent(999, 1000), downloadPercent(1000, 1000), downloadPercent(500, 1000), downloadPercent(5, 0)]).toEqual([99, 99, 50, null]);
    const { qvx, user } = start({
      "plugin:updater|check": { value: { version: "0.4.0" } },
      "plugin:updater|download_and_install": { hold: true },
      "plugin:process|restart": { value: null },
    });
    await flush();
    expect(screen.getByText("Update available — v0.4.0")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Install & restart" }));
    expect(screen.getByText("Downloading… 0%")).toBeTruthy();
    expect(screen.getByRole("progressbar")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Install & restart" })).toBeNull();
    qvx.release("plugin:updater|download_and_install", {
      value: null,
      messages: [{ event: "Started", data: { contentLength: 1000 } }, { event: "Progress", data: { chunkLength: 999 } }, { event: "Finished" }],
    });
    await flush();
    expect(qvx.callsOf("plugin:process|restart")).toHaveLength(1);
    expect(screen.getByText("Installing — the app will restart…")).toBeTruthy();
  });

  it("a failed download or restart offers a retry; dismissing hides the banner", async () => {
    const { user } = start({
      "plugin:updater|check": { value: { version: "0.4.0" } },
      "plugin:updater|download_and_install": [
        { error: "signature mismatch", messages: [{ event: "Started", data: { contentLength: 1000 } }, { event: "Progress", data: { chunkLength: 999 } }] },
        { value: null, messages: [{ event: "Started" }, { event: "Progress", data: { chunkLength: 1 } }, { event: "Finished" }] },
      ],
      "plugin:process|restart": { error: "restart refused" },
    });
    await flush();
    await user.click(screen.getByRole("button", { name: "Install & restart" }));
    await flush();
    expect(screen.getByText("Couldn't update: signature mismatch")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(screen.getByText("Couldn't update: restart refused")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Dismiss until next launch" }));
    expect(document.querySelector(".upd-banner")).toBeNull();
  });
});
