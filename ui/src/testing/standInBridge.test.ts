import { describe, expect, it, vi } from "vitest";
import { invoke, listen, webOrigin } from "../bridge/bridge";
import { DRAG_DROP_EVENT, installStandInBridge } from "./standInBridge";

describe("stand-in bridge", () => {
  it("answers from the script: values, errors, sequences whose last reply repeats, handlers", async () => {
    const qvx = installStandInBridge(window, {
      answers: {
        session_info: { value: { role: "photographer", user_id: "u1" } },
        current_user: { error: "authentication expired" },
        list_events: [{ error: "backend 503: down" }, { value: [] }],
        staged_list: (args) => ({ files: [], dropped: 0, echo: args.eventId }),
        upload_queue_event: { json: '[{"id":"j1"}]' },
      },
    });
    await expect(invoke("session_info")).resolves.toEqual({ role: "photographer", user_id: "u1" });
    await expect(invoke("current_user")).rejects.toBe("authentication expired");
    await expect(invoke("list_events")).rejects.toBe("backend 503: down");
    await expect(invoke("list_events")).resolves.toEqual([]);
    await expect(invoke("list_events")).resolves.toEqual([]);
    await expect(invoke("staged_list", { eventId: "e1" })).resolves.toMatchObject({ echo: "e1" });
    await expect(invoke("upload_queue_event")).resolves.toEqual([{ id: "j1" }]);
    await expect(invoke("no_script")).resolves.toBeNull();
    expect(qvx.calls.map((c) => c.cmd)).toEqual([
      "session_info", "current_user", "list_events", "list_events", "list_events", "staged_list", "upload_queue_event", "no_script",
    ]);
  });

  it("records arguments as they cross the wire and rejects unscripted commands when asked", async () => {
    const qvx = installStandInBridge(window, { unanswered: "reject" });
    await expect(invoke("plugin:dialog|open", { options: { directory: true, title: undefined } })).rejects.toBe(
      "Command plugin:dialog|open not found",
    );
    expect(qvx.pluginCalls()).toEqual([{ cmd: "plugin:dialog|open", args: { options: { directory: true } } }]);
  });

  it("holds a call until released, delays replies on the timer and sends progress messages first", async () => {
    vi.useFakeTimers();
    const qvx = installStandInBridge(window, {
      answers: {
        export_zip_status: { hold: true },
        "plugin:updater|download_and_install": { value: null, delayMs: 500, messages: [{ event: "Started" }] },
      },
    });
    const held = vi.fn();
    void invoke("export_zip_status").then(held);
    const messages: unknown[] = [];
    const done = vi.fn();
    void invoke("plugin:updater|download_and_install", {}, (m) => messages.push(m)).then(done);
    await vi.advanceTimersByTimeAsync(499);
    expect(done).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(messages).toEqual([{ event: "Started" }]);
    expect(done).toHaveBeenCalled();
    expect(held).not.toHaveBeenCalled();
    qvx.release("export_zip_status", { value: { state: "done" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(held).toHaveBeenCalledWith({ state: "done" });
  });

  it("delivers events and drags to current listeners only, and subscriptions can be held or refused", async () => {
    const qvx = installStandInBridge(window, { holdListen: true, failListen: ["auth://stale"], webOrigin: "http://127.0.0.1:5" });
    expect(webOrigin()).toBe("http://127.0.0.1:5");
    const seen: unknown[] = [];
    const pending = listen(DRAG_DROP_EVENT, (e) => seen.push(e.payload));
    await expect(listen("auth://stale", () => {})).rejects.toMatch("auth://stale");
    qvx.drop(["/a"]);
    expect(seen).toEqual([]);
    qvx.releaseListens();
    const stop = await pending;
    qvx.dragEnter();
    qvx.drop(["/a", "/b"], { x: 3, y: 4 });
    stop();
    qvx.dragLeave();
    expect(seen).toEqual([
      { type: "enter", paths: [], position: { x: 100, y: 100 } },
      { type: "drop", paths: ["/a", "/b"], position: { x: 3, y: 4 } },
    ]);
    expect(qvx.listenerCount(DRAG_DROP_EVENT)).toBe(0);
  });
});
