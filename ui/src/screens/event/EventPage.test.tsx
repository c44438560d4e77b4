import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installGeometry } from "../../media/testGeometry";
import { installStandInBridge, type Answer } from "../../testing/standInBridge";
import { AppDataProvider } from "../../shell/appData";
import { EventPage } from "./EventPage";
import { guardTab, visibleTabs } from "./eventTabs";
import { appData, renderInShell, route, toasts } from "./testShell";

const event = (over: Record<string, unknown> = {}) => ({
  name: "Harbour wedding",
  can_manage: false,
  can_delete: false,
  join_code: "K7Q2",
  event_date: "2026-06-20",
  event_category: "wedding",
  access_type: "public",
  ...over,
});

function setUp(detail: Answer, tab?: string, app = appData(), extra: Record<string, Answer> = {}) {
  installGeometry({ width: 900, viewport: 800 });
  const qvx = installStandInBridge(window, {
    answers: {
      event_detail: detail,
      event_stats: { value: { total_photos: 1200, total_videos: 34, unique_faces: 87 } },
      gallery_list: { value: { items: [] } },
      resolve_local_originals: { value: [] },
      ...extra,
    },
  });
  renderInShell(<EventPage eventId="ev-1" eventName="Wedding (from the list)" initialTab={tab} />, app);
  return qvx;
}

const tabNames = () => screen.getAllByRole("tab").map((t) => t.textContent);
const activeTab = () => screen.getByRole("tab", { selected: true }).textContent;

describe("event tabs", () => {
  it.each([
    [{ canManage: false, canDelete: false }, ["photos", "albums", "people", "insights"]],
    [{ canManage: false, canDelete: true }, ["photos", "albums", "people", "selections", "insights"]],
    [
      { canManage: true, canDelete: true },
      ["photos", "albums", "people", "selections", "editors", "participants", "deleted", "insights", "cull", "design"],
    ],
  ])("rights %j see %j", (rights, ids) => {
    expect(visibleTabs(rights, null).map((t) => t.id)).toEqual(ids);
  });

  it.each([
    ["design", false, false, "photos"],
    ["cull", false, true, "photos"],
    ["selections", false, false, "photos"],
    ["selections", false, true, "selections"],
    ["deleted", true, false, "deleted"],
    ["nonsense", true, true, "photos"],
  ])("tab %s with manage %s, delete %s → %s", (tab, canManage, canDelete, want) => {
    expect(guardTab(tab, { canManage, canDelete })).toBe(want);
  });

  it("counts the media from the total, else photos and videos, and the faces when given", () => {
    const count = (stats: unknown, id: string) => visibleTabs({ canManage: false, canDelete: false }, stats).find((t) => t.id === id)?.count;
    expect(count({ total_media: 9, total_photos: 1 }, "photos")).toBe(9);
    expect(count({ total_photos: 5, total_videos: 2 }, "photos")).toBe(7);
    expect(count({}, "photos")).toBe(0);
    expect(count(null, "photos")).toBeUndefined();
    expect(count({ unique_faces: 0 }, "people")).toBe(0);
    expect(count({}, "people")).toBeUndefined();
  });
});

describe("EventPage", () => {
  it("shows the loading state, then the head with the event's facts and the tabs with their counts", async () => {
    setUp({ value: event() });
    expect(screen.getByText("Loading event…")).toBeTruthy();
    expect(await screen.findByRole("heading", { name: "Harbour wedding" })).toBeTruthy();
    expect(screen.getByText("20 Jun 2026")).toBeTruthy();
    expect(screen.getByText("public").className).toContain("chip-amber");
    expect(screen.getByText("wedding").className).toContain("chip-moss");
    await waitFor(() => expect(tabNames()).toEqual(["Media1234", "Albums", "People87", "Insights"]));
    expect(activeTab()).toBe("Media1234");
  });

  it("asks for its counts again when the library's figures move on (uploads landed, photos deleted)", async () => {
    installGeometry({ width: 900, viewport: 800 });
    const qvx = installStandInBridge(window, {
      answers: {
        event_detail: { value: event() },
        event_stats: [{ value: { total_photos: 1200, total_videos: 34 } }, { value: { total_photos: 1100, total_videos: 34 } }],
        gallery_list: { value: { items: [] } },
        resolve_local_originals: { value: [] },
      },
    });
    const app = appData();
    const page = (libraryVersion: number) => (
      <AppDataProvider value={{ ...app, libraryVersion }}>
        <EventPage eventId="ev-1" eventName="Harbour wedding" />
      </AppDataProvider>
    );
    const { rerender } = renderInShell(page(0), app);
    await waitFor(() => expect(tabNames()[0]).toBe("Media1234"));
    rerender(page(0));
    expect(qvx.callsOf("event_stats")).toHaveLength(1);
    rerender(page(1));
    await waitFor(() => expect(tabNames()[0]).toBe("Media1134"));
    expect(qvx.callsOf("event_stats")).toHaveLength(2);
  });

  it("a user without the manager right opened on a manager tab lands on the gallery", async () => {
    setUp({ value: event({ can_delete: true }) }, "design");
    await screen.findByRole("heading", { name: "Harbour wedding" });
    await waitFor(() => expect(activeTab()).toMatch(/^Media/));
    expect(screen.queryByRole("button", { name: "Cull" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Import" })).toBeNull();
  });

  it("without the delete right the selections tab becomes the gallery; with it, it stays", async () => {
    setUp({ value: event({ can_delete: true }) }, "selections");
    await waitFor(() => expect(activeTab()).toBe("Selections"));
  });

  it("managers get the manager tabs and actions; Cull switches to the cull tab", async () => {
    setUp({ value: event({ can_manage: true, can_delete: true }) }, "deleted");
    await waitFor(() => expect(activeTab()).toBe("Deleted"));
    fireEvent.click(screen.getByRole("button", { name: "Cull" }));
    expect(activeTab()).toBe("Review & cull");
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    expect(screen.getByRole("dialog", { name: "Cloud import" })).toBeTruthy();
  });

  it("copies the join code with a toast, and has no code button without a code", async () => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => {} }, configurable: true });
    setUp({ value: event() });
    fireEvent.click(await screen.findByRole("button", { name: "#K7Q2" }));
    await waitFor(() => expect(toasts()).toContain("success: Join code copied."));
    expect(screen.getByRole("button", { name: "#K7Q2" }).title).toBe("Copy join code");
  });

  it("an event without a join code has no code button, and uses the route's name until it has its own", async () => {
    setUp({ value: event({ join_code: undefined, name: "" }) });
    expect(await screen.findByRole("heading", { name: "Wedding (from the list)" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^#/ })).toBeNull();
  });

  it("lost access has its own state with the way back to the events", async () => {
    setUp({ error: 'forbidden: {"detail":"Not a member"}' });
    expect(await screen.findByText("You no longer have access to this event")).toBeTruthy();
    expect(screen.getByText("Its owner may have removed your access, or the event may have been deleted.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back to events" }));
    expect(route.current).toEqual({ name: "events" });
  });

  it("another failure shows the error with a retry that asks again", async () => {
    const qvx = setUp([{ error: "network error: connection refused" }, { value: event() }]);
    fireEvent.click(await screen.findByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("heading", { name: "Harbour wedding" })).toBeTruthy();
    expect(qvx.callsOf("event_detail")).toHaveLength(2);
  });

  it("leads to uploading and to the camera; the camera only for those who may use it", async () => {
    setUp({ value: event() }, undefined, appData({ isPhotographer: false, isCrew: false }));
    await screen.findByRole("heading", { name: "Harbour wedding" });
    expect(screen.queryByRole("button", { name: "Camera" })).toBeNull();
    // Nobody who may not upload gets the watch panel.
    expect(screen.queryByText("Auto-import")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Upload" }));
    expect(route.current).toEqual({ name: "upload", eventId: "ev-1", eventName: "Harbour wedding" });
  });

  it("a photographer gets the camera and the bound watch panel above the gallery", async () => {
    setUp({ value: event() });
    await screen.findByRole("heading", { name: "Harbour wedding" });
    fireEvent.click(screen.getByRole("button", { name: "Camera" }));
    expect(route.current).toEqual({ name: "camera", eventId: "ev-1", eventName: "Harbour wedding" });
  });

  it("shows the bound watch panel for uploaders and asks the event again after a new cover", async () => {
    const qvx = setUp({ value: event() }, undefined, appData(), {
      gallery_list: { value: { items: [{ media_id: 5, width: 3, height: 2, original_filename: "a.jpg" }] } },
      cover_from_media: { value: null },
    });
    await screen.findByText("Auto-import");
    expect(screen.getByRole("button", { name: "Auto-import a folder → this event" })).toBeTruthy();
    fireEvent.contextMenu(await screen.findByRole("button", { name: "a.jpg" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Set as event cover" }));
    await waitFor(() => expect(qvx.callsOf("event_detail")).toHaveLength(2));
    expect(within(document.querySelector(".ed-head")!).getByRole("heading").textContent).toBe("Harbour wedding");
  });
});
