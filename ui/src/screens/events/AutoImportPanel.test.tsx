import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { WatchEntry } from "../../shell/insights";
import { installStandInBridge, type Answer } from "../../testing/standInBridge";
import { appData, renderInShell, toasts } from "../event/testShell";
import { AutoImportPanel, PULSE_REST_MS, PULSE_SPELL_MS, startToasts, watchSummary } from "./AutoImportPanel";

const watch = (over: Partial<WatchEntry> = {}): WatchEntry => ({
  path: "/media/card/DCIM",
  canonical: "/media/card/DCIM",
  eventId: "ev-1",
  eventName: "Harbour wedding",
  albumId: null,
  albumName: null,
  pickedUp: 1234,
  skipped: 0,
  failed: 0,
  waiting: false,
  reason: null,
  ...over,
});

describe("watchSummary and the start toasts", () => {
  it.each([
    [watch(), true, "→ Harbour wedding · 1,234 picked up"],
    [watch({ albumName: "Ceremony", skipped: 2 }), true, "→ Harbour wedding / Ceremony · 1,234 picked up · 2 skipped"],
    [watch(), false, "→ Whole event · 1,234 picked up"],
    [watch({ albumName: "Ceremony" }), false, "→ Ceremony · 1,234 picked up"],
    [watch({ skipped: 1, failed: 3 }), false, "→ Whole event · 1,234 picked up · 1 skipped · 3 couldn’t be queued"],
  ])("%j (event shown: %s)", (w, show, text) => {
    expect(watchSummary(w, show)).toBe(text);
  });

  it("one started and two refused: a success and an info naming the first refusal", () => {
    expect(startToasts(1, ["This folder is already being watched.", "x"], "Gala")).toEqual([
      { kind: "success", message: "Watching 1 folder → Gala" },
      { kind: "info", message: "This folder is already being watched. (+1 more skipped)" },
    ]);
    expect(startToasts(0, ["A subfolder of this folder is already being watched — remove it first."], "Gala")).toEqual([
      { kind: "error", message: "A subfolder of this folder is already being watched — remove it first." },
    ]);
    expect(startToasts(3, [], "Gala / Ceremony")).toEqual([{ kind: "success", message: "Watching 3 folders → Gala / Ceremony" }]);
  });
});

const ALBUMS = { items: [{ id: 11, name: "Ceremony" }] };

function setUp(props: Parameters<typeof AutoImportPanel>[0], app = appData(), answers: Record<string, Answer> = {}) {
  const qvx = installStandInBridge(window, { answers: { albums_list: { value: ALBUMS }, ...answers } });
  renderInShell(<AutoImportPanel {...props} />, app);
  return qvx;
}

describe("AutoImportPanel", () => {
  it("full form: starts a watch per chosen folder with the event and collection, and reports each outcome", async () => {
    const start = vi.fn(async (path: string) => {
      if (path.endsWith("b")) throw "This folder is already being watched.";
      if (path.endsWith("c")) throw "A parent folder is already being watched — it already covers this one.";
      return watch({ path, canonical: path });
    });
    const qvx = setUp({}, appData({ startFolderWatch: start }), { "plugin:dialog|open": { value: ["/f/a", "/f/b", "/f/c"] } });
    expect(screen.getByText("The desktop keeps ingesting while you work — watch several folders at once, something the browser can’t do.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Watch a folder" }));
    const dialog = screen.getByRole("dialog", { name: "Watch a folder" });
    const event = within(dialog).getByRole("combobox", { name: "Event" }) as HTMLSelectElement;
    expect([...event.options].map((o) => o.textContent)).toEqual(["Harbour wedding", "Winter gala"]);
    fireEvent.change(event, { target: { value: "ev-2" } });
    const collection = within(dialog).getByRole("combobox", { name: "Collection" }) as HTMLSelectElement;
    await waitFor(() => expect(collection.disabled).toBe(false));
    await waitFor(() => expect(collection.options).toHaveLength(2));
    expect(qvx.lastArgs("albums_list")).toEqual({ eventId: "ev-2" });
    fireEvent.change(collection, { target: { value: "11" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose folder…" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(qvx.lastArgs("plugin:dialog|open")).toEqual({ options: { directory: true, multiple: true } });
    expect(start.mock.calls).toEqual([
      ["/f/a", "ev-2", "Winter gala", 11, "Ceremony"],
      ["/f/b", "ev-2", "Winter gala", 11, "Ceremony"],
      ["/f/c", "ev-2", "Winter gala", 11, "Ceremony"],
    ]);
    expect(toasts()).toEqual([
      "success: Watching 1 folder → Winter gala / Ceremony",
      "info: This folder is already being watched. (+1 more skipped)",
    ]);
  });

  it("a cancelled folder choice keeps the dialog open; a failing picker says so", async () => {
    const qvx = setUp({}, appData(), { "plugin:dialog|open": { value: null } });
    fireEvent.click(screen.getByRole("button", { name: "Watch a folder" }));
    fireEvent.click(screen.getByRole("button", { name: "Choose folder…" }));
    await waitFor(() => expect(qvx.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(screen.getByRole("dialog")).toBeTruthy();
    qvx.answer("plugin:dialog|open", { error: "portal unavailable" });
    fireEvent.click(screen.getByRole("button", { name: "Choose folder…" }));
    await waitFor(() => expect(toasts()).toContain("error: Couldn't open picker: portal unavailable"));
  });

  it("without an uploadable event the full form cannot start a watch", () => {
    setUp({}, appData({ events: [{ id: "x", name: "Theirs", is_uploadable: false }] }));
    expect((screen.getByRole("button", { name: "Watch a folder" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("bound form: lists only its event's watches, feeds that event, and stops a watch even when stopping fails", async () => {
    const stop = vi.fn(async () => {
      throw "watch gone";
    });
    const start = vi.fn(async () => watch());
    const app = appData({
      watches: [watch({ albumName: "Ceremony" }), watch({ path: "/other", canonical: "/other", eventId: "ev-2", eventName: "Winter gala" })],
      stopFolderWatch: stop,
      startFolderWatch: start,
    });
    setUp({ boundEventId: "ev-1", boundEventName: "Harbour wedding" }, app, { "plugin:dialog|open": { value: "/f/new" } });
    expect(screen.getByText("1 watching")).toBeTruthy();
    expect(screen.getByText("→ Ceremony · 1,234 picked up")).toBeTruthy();
    expect(screen.queryByText("/other")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Stop watching /media/card/DCIM → Harbour wedding" }));
    await waitFor(() => expect(toasts()).toContain("error: Couldn't stop watching: watch gone"));
    expect(stop).toHaveBeenCalledWith("/media/card/DCIM");

    fireEvent.click(screen.getByRole("button", { name: "Add another folder" }));
    const dialog = screen.getByRole("dialog", { name: "Auto-import → Harbour wedding" });
    expect(within(dialog).queryByRole("combobox", { name: "Event" })).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose folder…" }));
    await waitFor(() => expect(start).toHaveBeenCalledWith("/f/new", "ev-1", "Harbour wedding", null, null));
    expect(toasts()).toContain("success: Watching 1 folder → Harbour wedding");
  });

  it.each([
    ["one of two away", [true, false], "1 watching", "Watching folders for new photos"],
    ["the only one away", [true], null, "Folder not found — waiting for it to come back"],
  ])("counts as watching only the folders that are there: %s", (_t, away, pill, line) => {
    const watches = away.map((waiting, i) => watch({ path: `/f/${i}`, canonical: `/f/${i}`, waiting }));
    const full = renderInShell(<AutoImportPanel />, appData({ watches }));
    expect(document.querySelector(".ai-live")?.textContent ?? null).toBe(pill);
    full.unmount();
    renderInShell(<AutoImportPanel compact />, appData({ watches }));
    expect(document.querySelector(".ai-line")?.textContent).toBe(line);
    expect(screen.queryByTitle("Watching") !== null).toBe(pill !== null);
  });

  it("a folder that went away says so on its row until it is back", () => {
    const waiting = watch({ path: "/media/card", canonical: "/media/card", waiting: true, reason: "its disk was unmounted" });
    setUp({}, appData({ watches: [waiting, watch()] }));
    const status = screen.getByText("Folder not found — waiting for it to come back");
    expect(status.getAttribute("role")).toBe("status");
    expect(status.title).toBe("its disk was unmounted");
    expect(status.closest("li")?.textContent).toContain("/media/card");
    expect(status.closest("li")?.textContent).not.toContain("/media/card/DCIM");
  });

  it("compact form: counts the folders and what they picked up, and stops them all", async () => {
    const stop = vi.fn(async (c: string) => {
      if (c === "/a") throw "gone";
    });
    const app = appData({
      watches: [watch({ canonical: "/a", pickedUp: 2 }), watch({ canonical: "/b", pickedUp: 1 })],
      stopFolderWatch: stop,
    });
    setUp({ compact: true }, app);
    expect(screen.getByText("Watching folders for new photos")).toBeTruthy();
    expect(screen.getByTitle("Watching").className).toBe("watch-dot on pulse");
    expect(screen.getByText("2 folders · 3 picked up")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Stop all" }));
    await waitFor(() => expect(toasts()).toContain("info: Stopped watching."));
    expect(stop.mock.calls).toEqual([["/a"], ["/b"]]);
  });

  it("compact form while nothing is watched offers to watch a folder", () => {
    setUp({ compact: true, disabled: true });
    expect(screen.getByText("Watch folders — hands-free import")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Watch a folder" }) as HTMLButtonElement).disabled).toBe(true);
  });

  describe("the watching dot", () => {
    afterEach(() => {
      vi.useRealTimers();
    });
    it("pulses as watching starts, then for a new pick-up at most once per rest, on the same element", () => {
      vi.useFakeTimers();
      installStandInBridge(window, {});
      const app = (pickedUp: number) => appData({ watches: [watch({ pickedUp })] });
      const view = renderInShell(<AutoImportPanel compact />, app(1));
      const dot = screen.getByTitle("Watching");
      const pulsing = () => screen.getByTitle("Watching").classList.contains("pulse");
      expect(pulsing()).toBe(true);
      act(() => void vi.advanceTimersByTime(PULSE_SPELL_MS));
      expect(pulsing()).toBe(false);
      // A photo every 4 s: no new spell until the rest is over.
      for (let n = 2; n <= 5; n++) {
        act(() => void vi.advanceTimersByTime(4_000));
        view.rerender(<AutoImportPanel compact />, app(n));
        expect(pulsing()).toBe(false);
      }
      act(() => void vi.advanceTimersByTime(PULSE_REST_MS));
      view.rerender(<AutoImportPanel compact />, app(5));
      expect(pulsing()).toBe(false);
      view.rerender(<AutoImportPanel compact />, app(6));
      expect(pulsing()).toBe(true);
      expect(screen.getByTitle("Watching")).toBe(dot);
    });
  });
});
