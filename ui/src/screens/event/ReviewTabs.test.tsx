import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installGeometry, mediaItems } from "../../media/testGeometry";
import { installIntersectionObserver } from "../../testing/dom";
import { installStandInBridge, type Answer } from "../../testing/standInBridge";
import { DeletedTab } from "./DeletedTab";
import { InsightsTab } from "./InsightsTab";
import { PeopleTab, POLL_ROUNDS, pollDelay } from "./PeopleTab";
import { SelectionsTab } from "./SelectionsTab";
import { renderInShell, toasts } from "./testShell";

const FOLDER = "/home/ana/Pictures/Picks";

function bridge(answers: Record<string, Answer>) {
  installGeometry({ width: 900, viewport: 2000 });
  installIntersectionObserver();
  return installStandInBridge(window, { answers: { "plugin:dialog|open": { value: FOLDER }, ...answers } });
}

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const paneCount = () => document.querySelector(".tabpane-count")?.textContent;
// A tile's check stands beside its button, in the tile's box.
const select = (name: string) =>
  fireEvent.click(within(screen.getByRole("button", { name }).closest<HTMLElement>(".mtile")!).getByRole("button", { name: "Select" }));
const bar = () => screen.getByRole("toolbar", { name: "Selection actions" });

describe("PeopleTab", () => {
  const people = (n: number) => Array.from({ length: n }, (_, i) => ({ person_id: i + 1, photo_count: 1200 + i }));

  it("while grouping, asks again after each answer, refreshes the grid in place and stops once built", async () => {
    vi.useFakeTimers();
    const qvx = bridge({
      clusters_list: [
        { value: { status: "building", people: people(2) } },
        { value: { status: "building", people: people(3) } },
        { value: { status: "ready", people: people(4) } },
      ],
    });
    renderInShell(<PeopleTab eventId="ev-1" />);
    await tick(0);
    expect(paneCount()).toBe("2 people · still grouping…");
    expect(screen.getAllByText("1,200")).toHaveLength(1);
    await tick(pollDelay(0) - 1);
    expect(qvx.callsOf("clusters_list")).toHaveLength(1);
    await tick(1);
    // The grid stays up while the list is asked again.
    expect(screen.queryByText("Loading people…")).toBeNull();
    expect(paneCount()).toBe("3 people · still grouping…");
    await tick(pollDelay(1));
    expect(paneCount()).toBe("4 people");
    await tick(120_000);
    expect(qvx.callsOf("clusters_list")).toHaveLength(3);
  });

  it("gives up after a bounded number of rounds, waiting longer each time, then says so and refreshes by hand", async () => {
    vi.useFakeTimers();
    expect(pollDelay(1)).toBeGreaterThan(pollDelay(0));
    expect(pollDelay(50)).toBe(30_000);
    const qvx = bridge({ clusters_list: { value: { status: "building", people: [] } } });
    renderInShell(<PeopleTab eventId="ev-1" />);
    await tick(0);
    const automatic = "The face clusters are still computing. This refreshes automatically.";
    const stopped = "The face clusters are still computing. This has stopped refreshing automatically — refresh to check again.";
    expect(screen.getByText("Grouping faces…")).toBeTruthy();
    expect(screen.getByText(automatic)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Refresh" })).toBeNull();
    let all = 0;
    for (let r = 0; r < POLL_ROUNDS; r++) all += pollDelay(r);
    await tick(all - 1);
    expect(qvx.callsOf("clusters_list")).toHaveLength(POLL_ROUNDS);
    expect(screen.getByText(automatic)).toBeTruthy(); // the last round is still to come
    await tick(1);
    expect(qvx.callsOf("clusters_list")).toHaveLength(1 + POLL_ROUNDS);
    expect(screen.getByText(stopped)).toBeTruthy();
    for (let r = 0; r < 5; r++) await tick(30_000);
    expect(qvx.callsOf("clusters_list")).toHaveLength(1 + POLL_ROUNDS);

    // A refresh by hand asks at once and puts the automatic rounds back.
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await tick(0);
    expect(qvx.callsOf("clusters_list")).toHaveLength(2 + POLL_ROUNDS);
    expect(screen.getByText(automatic)).toBeTruthy();
    await tick(pollDelay(0));
    expect(qvx.callsOf("clusters_list")).toHaveLength(3 + POLL_ROUNDS);
  });

  it("with people shown, offers the refresh by hand in the bar once the rounds are used up", async () => {
    vi.useFakeTimers();
    const qvx = bridge({ clusters_list: { value: { status: "building", people: people(2) } } });
    renderInShell(<PeopleTab eventId="ev-1" />);
    await tick(0);
    for (let r = 0; r < POLL_ROUNDS; r++) await tick(30_000);
    expect(paneCount()).toBe("2 people · still grouping…");
    qvx.answer("clusters_list", { value: { status: "ready", people: people(5) } });
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await tick(0);
    expect(paneCount()).toBe("5 people");
    expect(screen.queryByRole("button", { name: "Refresh" })).toBeNull();
  });

  it("shows the empty state for an 'empty' status even with people, and rebuilds on request", async () => {
    const qvx = bridge({
      clusters_list: [{ value: { status: "empty", people: people(2) } }, { value: { status: "ready", people: people(1) } }],
      clusters_rebuild: [{ error: "backend 503: busy" }, { value: null }],
    });
    renderInShell(<PeopleTab eventId="ev-1" />);
    await screen.findByText("No people yet");
    fireEvent.click(screen.getByRole("button", { name: "Rebuild people" }));
    await waitFor(() => expect(toasts()).toContain("error: Rebuild failed: backend 503: busy"));
    fireEvent.click(screen.getByRole("button", { name: "Rebuild people" }));
    await waitFor(() => expect(paneCount()).toBe("1 person"));
    expect(toasts()).toContain("info: Rebuilding people — this can take a moment.");
    expect(qvx.callsOf("clusters_rebuild")).toHaveLength(2);
  });

  it("opens a person's photos and downloads them into a folder, saying what failed", async () => {
    const qvx = bridge({
      clusters_list: { value: { status: "ready", people: [{ person_id: 12, photo_count: 3, crop_url: "https://cdn.quorvane.test/c/12.jpg" }] } },
      cluster_photos: { value: { items: mediaItems(3) } },
      download_selected: [{ value: { saved: 3, failed: 1 } }, { value: { saved: 1, failed: 0 } }],
    });
    renderInShell(<PeopleTab eventId="ev-1" />);
    fireEvent.click(await screen.findByRole("button", { name: "Person #12 · 3 photos" }));
    await screen.findByText("Person #12 · 3 photos");
    expect(qvx.lastArgs("cluster_photos")).toEqual({ eventId: "ev-1", personId: 12, limit: 60, offset: 0 });
    // The heading comes before the person's photos do.
    await screen.findByRole("button", { name: "IMG_0001.jpg" });
    select("IMG_0001.jpg");
    select("IMG_0002.jpg");
    fireEvent.click(within(bar()).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(toasts()).toContain("error: Saved 3 files, 1 failed."));
    expect(qvx.lastArgs("download_selected")).toEqual({
      eventId: "ev-1",
      destDir: FOLDER,
      items: [
        { media_id: 1, url: expect.any(String), filename: "IMG_0001.jpg" },
        { media_id: 2, url: expect.any(String), filename: "IMG_0002.jpg" },
      ],
    });
    fireEvent.click(within(bar()).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(toasts()).toContain("success: Saved 1 file."));

    // A cancelled folder choice downloads nothing.
    qvx.answer("plugin:dialog|open", { value: null });
    fireEvent.click(within(bar()).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(qvx.callsOf("plugin:dialog|open")).toHaveLength(3));
    expect(qvx.callsOf("download_selected")).toHaveLength(2);

    fireEvent.click(screen.getByRole("button", { name: "All people" }));
    await screen.findByText("1 person");
  });
});

describe("DeletedTab", () => {
  it("restores the selection and drops it from the list", async () => {
    const qvx = bridge({ deleted_list: { value: { items: mediaItems(4) } }, batch_restore: { value: null } });
    renderInShell(<DeletedTab eventId="ev-1" />);
    await screen.findByText("4 deleted");
    expect(screen.getByText("· select photos to restore, or open one to restore it")).toBeTruthy();
    select("IMG_0001.jpg");
    select("IMG_0003.jpg");
    fireEvent.click(within(bar()).getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(toasts()).toContain("success: Restored 2 — back in the gallery."));
    expect(qvx.lastArgs("batch_restore")).toEqual({ eventId: "ev-1", mediaIds: [1, 3] });
    expect(paneCount()).toBe("2 deleted · select photos to restore, or open one to restore it");
    expect(screen.queryByRole("toolbar")).toBeNull();
  });

  it("after a restore that failed part-way, loads the trash again", async () => {
    let trash = mediaItems(3);
    const qvx = bridge({
      deleted_list: () => ({ items: trash }),
      batch_restore: () => {
        trash = trash.filter((i) => i.media_id !== 1);
        throw "Restored 1 of 2 — retry the rest.";
      },
    });
    renderInShell(<DeletedTab eventId="ev-1" />);
    await screen.findByText("3 deleted");
    fireEvent.contextMenu(screen.getByRole("button", { name: "IMG_0001.jpg" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Restore 1" }));
    await waitFor(() => expect(toasts()).toContain("error: Restore failed: Restored 1 of 2 — retry the rest."));
    await screen.findByText("2 deleted");
    expect(qvx.callsOf("deleted_list")).toHaveLength(2);
  });

  it.each([
    ["backend 403: forbidden", "Deleted photos are manager-only"],
    [{ items: [] }, "Nothing deleted"],
  ])("tells the trash's empty and forbidden states apart (%s)", async (reply, title) => {
    bridge({ deleted_list: typeof reply === "string" ? { error: reply } : { value: reply } });
    renderInShell(<DeletedTab eventId="ev-1" />);
    await screen.findByText(title);
  });
});

describe("InsightsTab", () => {
  const stats = { total_media: 1240, total_photos: 1200, unique_faces: 88, indexing_complete: false, stats_role: "admin", failed_media: 2 };
  const engagement = {
    totals: { engaged_photos: 31, downloads: 1450, favorites: 12, selections: 0 },
    top_downloaded: [{ media_id: 1, thumbnail_url: "https://cdn.quorvane.test/t/1.jpg", count: 1200 }],
    top_favorited: [{ media_id: 2, count: 9 }],
    top_selected: [],
  };
  const clients = (n: number) =>
    Array.from({ length: n }, (_, i) => ({
      display_name: `Guest ${i + 1}`,
      user_role: i === 0 ? "owner" : i === 1 ? "attendee" : undefined,
      download_count: 40 - (i % 40),
      distinct_media_count: 12,
      last_download_at: "2026-06-21T10:00:00Z",
      user_id: i + 1,
    }));

  it("shows only the counters that are numbers, the role section, the rails with content and the top clients", async () => {
    const qvx = bridge({
      event_stats: { value: stats },
      event_engagement: { value: engagement },
      download_activity: { value: { total_clients: 150, total_downloads: 1450, clients: clients(100) } },
    });
    renderInShell(<InsightsTab eventId="ev-1" />);
    await screen.findByText("Indexing in progress");
    expect([...document.querySelectorAll(".statcard-label")].map((l) => l.textContent)).toEqual([
      "Total media",
      "Photos",
      "Unique faces",
      "Failed",
    ]);
    expect(screen.getByText("Admin insights")).toBeTruthy();
    expect(screen.getByText("1,240")).toBeTruthy();
    await screen.findByText("· 31 photos got attention");
    expect([...document.querySelectorAll(".eng-rail-title")].map((t) => t.textContent)).toEqual(["Top downloaded", "Top favorited"]);
    expect(screen.getByText("1,450 downloads")).toBeTruthy();
    expect(document.querySelector(".eng-tile")!.getAttribute("title")).toBe("1200×");
    await screen.findByText("Showing the top 100 of 150 clients.");
    expect(screen.getByText("· 150 clients · 1,450 downloads")).toBeTruthy();
    const table = screen.getByRole("table", { name: "Downloads by client" });
    expect(within(table).getAllByRole("row")).toHaveLength(101);
    expect(within(table).getByText("owner")).toBeTruthy();
    expect(within(table).queryByText("attendee")).toBeNull();
    expect(qvx.lastArgs("event_engagement")).toEqual({ eventId: "ev-1", top: 12 });
    expect(qvx.lastArgs("download_activity")).toEqual({
      eventId: "ev-1",
      anonymize: false,
      sort: "count",
      includeStaff: false,
      limit: 100,
      offset: 0,
    });

    fireEvent.click(screen.getByRole("button", { name: "Most recent" }));
    await waitFor(() => expect(qvx.lastArgs("download_activity")!.sort).toBe("last"));
    fireEvent.click(await screen.findByRole("switch", { name: "Include crew download rows" }));
    await waitFor(() => expect(qvx.lastArgs("download_activity")!.includeStaff).toBe(true));
    fireEvent.click(await screen.findByRole("switch", { name: "Anonymise client names" }));
    await waitFor(() => expect(qvx.lastArgs("download_activity")!.anonymize).toBe(true));
    expect((await screen.findByRole("button", { name: "Most recent" })).getAttribute("aria-pressed")).toBe("true");
  });

  it("hides a 404 or forbidden section without a word; other failures show with a retry", async () => {
    bridge({
      event_stats: { value: { total_photos: 5, indexing_complete: true } },
      event_engagement: { error: "backend 404: not found" },
      download_activity: [{ error: "backend 400: unknown sort" }, { value: { total_clients: 0, total_downloads: 0, clients: [] } }],
    });
    renderInShell(<InsightsTab eventId="ev-1" />);
    await screen.findByText("Indexing complete");
    expect(screen.queryByText("Owner insights")).toBeNull();
    const heading = await screen.findByText("Who downloaded");
    expect(screen.queryByText("What landed")).toBeNull();
    fireEvent.click(within(heading.closest("section")!).getByRole("button", { name: /try again|retry/i }));
    await screen.findByText("No one has downloaded from this event yet.");
  });

  it("says when nothing has landed yet, and waits for the counters alone", async () => {
    const qvx = bridge({
      event_stats: { hold: true },
      event_engagement: { value: { totals: {}, top_downloaded: [], top_favorited: [], top_selected: [] } },
      download_activity: { error: "forbidden" },
    });
    renderInShell(<InsightsTab eventId="ev-1" />);
    expect(screen.getByText("Loading insights…")).toBeTruthy();
    await act(async () => qvx.release("event_stats", { value: { total_photos: 5 } }));
    await screen.findByText("No downloads, favorites or selections yet — this fills in once the gallery is delivered.");
    expect(screen.queryByText("Who downloaded")).toBeNull();
  });
});

describe("SelectionsTab", () => {
  const groups = [
    { attendee_id: 31, name: "Priya & Sam", count: 2, items: mediaItems(2) },
    { attendee_id: 32, name: "Aunt Rosa", count: 1, items: mediaItems(1, () => ({ media_id: 9, original_filename: "ROSA.jpg" })) },
  ];

  it("says when a refresh fails, keeping the groups of the last answer", async () => {
    const qvx = bridge({
      album_selections_received: [
        { value: { selections: groups } },
        { error: 'backend 409: {"detail":{"code":"selection_locked","message":"Selections are being exported."}}' },
        { value: { selections: groups.slice(1) } },
      ],
    });
    renderInShell(<SelectionsTab eventId="ev-1" />);
    await screen.findByText("2 people · 3 picked");
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(toasts()).toContain("error: Couldn't refresh selections: Selections are being exported."));
    expect(paneCount()).toBe("2 people · 3 picked");
    expect(screen.getByText("Priya & Sam")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(paneCount()).toBe("1 person · 1 picked"));
    expect(toasts().filter((t) => t.startsWith("error:"))).toHaveLength(1);
    expect(qvx.callsOf("album_selections_received")).toHaveLength(3);
  });

  it("keeps the selection inside one group and downloads from it", async () => {
    const qvx = bridge({
      album_selections_received: { value: { selections: groups } },
      download_selected: [{ error: 'backend 429: {"detail":{"code":"download_limit","message":"Download allowance used up."}}' }],
    });
    renderInShell(<SelectionsTab eventId="ev-1" />);
    await screen.findByText("2 people · 3 picked");
    expect(screen.getByText("2 photos")).toBeTruthy();
    expect(screen.getByText("1 photo")).toBeTruthy();
    const toggles = screen.getAllByRole("button", { expanded: false });
    fireEvent.click(toggles[0]);
    fireEvent.click(toggles[1]);
    expect(document.querySelectorAll(".sel-group-open")).toHaveLength(2);

    select("IMG_0001.jpg");
    select("IMG_0002.jpg");
    expect(paneCount()).toBe("2 people · 3 picked · 2 selected");
    select("ROSA.jpg");
    expect(paneCount()).toBe("2 people · 3 picked · 1 selected");
    expect(screen.getByRole("button", { name: "IMG_0001.jpg" }).getAttribute("aria-pressed")).toBe("false");

    fireEvent.click(within(bar()).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(toasts()).toContain("error: Download failed: Download allowance used up."));
    expect(qvx.lastArgs("download_selected")!.items).toEqual([{ media_id: 9, url: expect.any(String), filename: "ROSA.jpg" }]);
  });

  it("adds a group to an album and says how many were added", async () => {
    const qvx = bridge({
      album_selections_received: { value: { people: 5, selections: groups } },
      albums_list: { value: { items: [{ id: 4, name: "Keepers", media_count: 0 }] } },
      album_add_media: { value: { added: [1, 2] } },
    });
    renderInShell(<SelectionsTab eventId="ev-1" />);
    await screen.findByText("5 people · 3 picked");
    fireEvent.click(screen.getAllByRole("button", { name: "Add to album…" })[0]);
    fireEvent.click(await screen.findByRole("button", { name: "Add to Keepers" }));
    await waitFor(() => expect(toasts()).toContain("success: Added 2 photos to the album."));
    expect(qvx.lastArgs("album_add_media")).toMatchObject({ eventId: "ev-1", albumId: 4, mediaIds: [1, 2] });
  });

  it.each([
    ["forbidden", "Only the event owner can see received selections"],
    [null, "No selections yet"],
  ])("tells the forbidden and empty states apart (%s)", async (error, title) => {
    bridge({ album_selections_received: error ? { error } : { value: { selections: [] } } });
    renderInShell(<SelectionsTab eventId="ev-1" />);
    await screen.findByText(title);
  });
});
