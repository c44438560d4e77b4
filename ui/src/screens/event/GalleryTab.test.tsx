import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { getPref, setPref } from "../../lib/prefs";
import type { MediaRecord } from "../../media";
import { installGeometry, mediaItems } from "../../media/testGeometry";
import { installIntersectionObserver } from "../../testing/dom";
import { installStandInBridge, type Answer } from "../../testing/standInBridge";
import { GalleryTab } from "./GalleryTab";
import { appData, renderInShell, route, toasts } from "./testShell";

const FOLDER = "/home/ana/Pictures/Export";

function setUp(items: MediaRecord[], answers: Record<string, Answer> = {}, app = appData()) {
  installGeometry({ width: 900, viewport: 2000 });
  const qvx = installStandInBridge(window, {
    answers: {
      gallery_list: (args) => {
        const offset = Number(args.offset);
        const type = args.mediaType;
        const pool = type ? items.filter((i) => i.media_type === type) : items;
        return { items: pool.slice(offset, offset + Number(args.limit)) };
      },
      resolve_local_originals: { value: [] },
      drag_preview_icon: { value: "/home/ana/.local/share/app.quorvane.desktop/drag-preview.png" },
      "plugin:dialog|open": { value: FOLDER },
      ...answers,
    },
  });
  const onCoverChanged = vi.fn();
  const utils = renderInShell(<GalleryTab eventId="ev-1" eventName="Harbour wedding" onCoverChanged={onCoverChanged} />, app);
  return { qvx, onCoverChanged, ...utils };
}

const tile = (name: string) => screen.getByRole("button", { name });
// The tile's box, which is what a drag picks up.
const box = (name: string) => tile(name).closest<HTMLElement>(".mtile")!;
const count = () => document.querySelector(".tabpane-count")!.textContent;
const bar = () => screen.getByRole("toolbar", { name: "Selection actions" });
const select = (...names: string[]) => {
  for (const n of names) fireEvent.click(within(box(n)).getByRole("button", { name: "Select" }));
};

describe("GalleryTab filters", () => {
  const items = mediaItems(6, (i) => ({ has_raw: i % 2 === 0, original_filename: i < 3 ? `CEREMONY_${i}.jpg` : `party_${i}.jpg` }));

  it("filters the loaded items by RAW and by name, counts them, and stores the filters per event", async () => {
    const { app } = setUp(items);
    await screen.findByText("6 loaded");
    fireEvent.click(screen.getByRole("button", { name: "RAW" }));
    expect(screen.getByRole("button", { name: "RAW" }).getAttribute("aria-pressed")).toBe("true");
    expect(count()).toBe("3 of 6 loaded");
    fireEvent.change(screen.getByRole("searchbox", { name: "Search loaded filenames" }), { target: { value: "  Party " } });
    expect(count()).toBe("1 of 6 loaded");
    expect(screen.getAllByRole("button", { name: /party_/ })).toHaveLength(1);
    expect(app.setGalleryFilters).toHaveBeenLastCalledWith("ev-1", { mediaType: "all", query: "  Party ", rawOnly: true });

    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(count()).toBe("3 of 6 loaded");
    fireEvent.click(screen.getByRole("button", { name: "Clear filters" }));
    expect(count()).toBe("6 loaded");
    expect(screen.queryByRole("button", { name: "Clear filters" })).toBeNull();
  });

  it("starts from the event's stored filters and asks the platform for the media type", async () => {
    const app = appData();
    app.setGalleryFilters("ev-1", { mediaType: "video", query: "", rawOnly: false });
    const { qvx } = setUp([...items, ...mediaItems(2, (i) => ({ media_id: 50 + i, media_type: "video" }))], {}, app);
    await screen.findByText("2 loaded");
    expect(qvx.lastArgs("gallery_list")).toMatchObject({ eventId: "ev-1", limit: 60, offset: 0, mediaType: "video", dateFrom: null, dateTo: null });
    fireEvent.click(screen.getByRole("button", { name: "All" }));
    await screen.findByText("8 loaded");
    expect(qvx.lastArgs("gallery_list")!.mediaType).toBeNull();
  });

  it("says only the loaded pages were searched while more exist", async () => {
    setUp(mediaItems(130));
    await screen.findByText("60 loaded+");
    fireEvent.click(screen.getByRole("button", { name: "RAW" }));
    expect(screen.getByText("No matches in the loaded photos")).toBeTruthy();
    expect(screen.getByText("Only the pages loaded so far are searched — scroll to load more, or clear the filters.")).toBeTruthy();
  });

  it("has its own states for an empty event and for an empty media type", async () => {
    setUp([]);
    expect(await screen.findByText("No photos yet")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Upload photos" }));
    expect(route.current).toEqual({ name: "upload", eventId: "ev-1", eventName: "Harbour wedding" });
  });

  it("an empty media type offers to clear the filter", async () => {
    setUp(items);
    await screen.findByText("6 loaded");
    fireEvent.click(screen.getByRole("button", { name: "Videos" }));
    expect(await screen.findByText("No videos in this event")).toBeTruthy();
    const empty = document.querySelector<HTMLElement>(".emptystate")!;
    fireEvent.click(within(empty).getByRole("button", { name: "Clear filters" }));
    expect(await screen.findByText("6 loaded")).toBeTruthy();
  });
});

describe("GalleryTab selection and actions", () => {
  it("selects all shown and clears again; the count says how many are selected", async () => {
    setUp(mediaItems(5));
    await screen.findByText("5 loaded");
    fireEvent.click(screen.getByRole("button", { name: "Select all loaded (5)" }));
    expect(count()).toBe("5 loaded · 5 selected");
    expect(within(bar()).getByText("5 selected")).toBeTruthy();
    const paneBar = document.querySelector<HTMLElement>(".tabpane-bar")!;
    fireEvent.click(within(paneBar).getByRole("button", { name: "Clear selection" }));
    expect(screen.queryByRole("toolbar")).toBeNull();
  });

  it("asks before deleting while confirmDelete is on, and not at all when it is off", async () => {
    const { qvx, app } = setUp(mediaItems(4), { batch_delete: { value: null } });
    await screen.findByText("4 loaded");
    select("IMG_0001.jpg", "IMG_0002.jpg");
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(within(bar()).getByRole("button", { name: "Delete" }));
    expect(confirm).toHaveBeenCalledWith("Delete 2 photos? You can restore from the Deleted tab.\u001fDelete photos");
    expect(qvx.callsOf("batch_delete")).toHaveLength(0);
    expect(app.libraryChanged).not.toHaveBeenCalled();

    setPref("confirmDelete", false);
    confirm.mockClear();
    fireEvent.click(within(bar()).getByRole("button", { name: "Delete" }));
    expect(confirm).not.toHaveBeenCalled();
    await screen.findByText("2 loaded");
    expect(qvx.lastArgs("batch_delete")).toEqual({ eventId: "ev-1", mediaIds: [1, 2], cull: false });
    expect(toasts()).toContain("success: Deleted 2 — restore from the Deleted tab.");
    expect(screen.queryByRole("toolbar")).toBeNull();
    expect(app.libraryChanged).toHaveBeenCalledTimes(1);
  });

  it("after a delete that failed part-way, loads the list again and keeps the selection of what is left", async () => {
    setPref("confirmDelete", false);
    let gone = new Set<number>();
    const items = mediaItems(5);
    const { qvx, app } = setUp(items, {
      gallery_list: () => ({ items: items.filter((i) => !gone.has(i.media_id)) }),
      batch_delete: () => {
        gone = new Set([1, 2]);
        throw "backend 500: batch stopped";
      },
    });
    await screen.findByText("5 loaded");
    select("IMG_0001.jpg", "IMG_0002.jpg", "IMG_0004.jpg");
    fireEvent.click(within(bar()).getByRole("button", { name: "Delete" }));
    await screen.findByText("3 loaded · 1 selected");
    expect(toasts()).toContain("error: Delete failed: backend 500: batch stopped");
    expect(qvx.callsOf("gallery_list")).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "IMG_0001.jpg" })).toBeNull();
    expect(tile("IMG_0004.jpg").getAttribute("aria-pressed")).toBe("true");
    // Some went: the library's figures are asked again all the same.
    expect(app.libraryChanged).toHaveBeenCalledTimes(1);
  });

  it("a download where 2 of 10 fail is an error that names both; a cancelled folder choice sends nothing", async () => {
    const { qvx } = setUp(mediaItems(10), { download_selected: { value: { dir: FOLDER, saved: 8, failed: 2 } } });
    await screen.findByText("10 loaded");
    fireEvent.click(screen.getByRole("button", { name: "Select all loaded (10)" }));
    qvx.answer("plugin:dialog|open", { value: null });
    fireEvent.click(within(bar()).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(qvx.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(qvx.callsOf("download_selected")).toHaveLength(0);

    qvx.answer("plugin:dialog|open", { value: FOLDER });
    fireEvent.click(within(bar()).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(toasts()).toContain("error: Saved 8 files, 2 failed."));
    expect(qvx.lastArgs("plugin:dialog|open")).toEqual({ options: { directory: true, multiple: false } });
    const args = qvx.lastArgs("download_selected")!;
    expect(args.destDir).toBe(FOLDER);
    expect((args.items as unknown[])[0]).toEqual({ media_id: 1, url: "https://cdn.quorvane.test/f/1.jpg", filename: "IMG_0001.jpg" });
  });

  it("a RAW download where nothing had a RAW is an info toast counting them", async () => {
    const { qvx } = setUp(mediaItems(3, () => ({ has_raw: true })), {
      download_raw_selected: { value: { dir: FOLDER, saved: 0, skipped: 3, failed: 0 } },
    });
    await screen.findByText("3 loaded");
    fireEvent.click(screen.getByRole("button", { name: "Select all loaded (3)" }));
    fireEvent.click(within(bar()).getByRole("button", { name: "Download 3 RAW" }));
    await waitFor(() => expect(toasts()).toContain("info: Saved 0 RAWs · 3 had no RAW."));
    expect(qvx.lastArgs("download_raw_selected")).toEqual({ eventId: "ev-1", destDir: FOLDER, mediaIds: [1, 2, 3] });
  });

  it("offers the context menu's entries for the clicked item and the selection", async () => {
    setUp(mediaItems(3, (i) => ({ has_raw: i !== 1 })), { cover_from_media: { value: null } });
    await screen.findByText("3 loaded");
    select("IMG_0001.jpg", "IMG_0002.jpg");
    fireEvent.contextMenu(tile("IMG_0002.jpg"));
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual([
      "Download 2",
      "Download 1 RAW",
      "Add 2 to album…",
      "Delete 2",
    ]);
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.contextMenu(tile("IMG_0003.jpg"));
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual([
      "Download 1",
      "Download RAW",
      "Add 1 to album…",
      "Set as event cover",
      "Delete 1",
    ]);
  });

  it("sets the cover from a photo and tells the page", async () => {
    const { qvx, onCoverChanged } = setUp(mediaItems(2), { cover_from_media: { value: null } });
    await screen.findByText("2 loaded");
    fireEvent.contextMenu(tile("IMG_0002.jpg"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Set as event cover" }));
    await waitFor(() => expect(onCoverChanged).toHaveBeenCalled());
    expect(qvx.lastArgs("cover_from_media")).toEqual({ eventId: "ev-1", mediaId: 2, focalX: null, focalY: null });
    expect(toasts()).toContain("success: Event cover updated.");
  });

  it("the busy flag disables the bar's actions but Download, which spins", async () => {
    setUp(mediaItems(2, () => ({ has_raw: true })), { download_selected: { hold: true } });
    await screen.findByText("2 loaded");
    select("IMG_0001.jpg");
    fireEvent.click(within(bar()).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(within(bar()).getByRole("button", { name: "Download" }).getAttribute("aria-busy")).toBe("true"));
    for (const name of ["Download 1 RAW", "Add to album", "Delete"])
      expect((within(bar()).getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("GalleryTab viewer", () => {
  it("opens the viewer on a tile and offers its buttons; Add to album closes it first", async () => {
    setUp(mediaItems(2, (i) => ({ has_raw: i === 0, raw_original_filename: "IMG_0001.CR3" })), {
      albums_list: { value: { items: [] } },
    });
    await screen.findByText("2 loaded");
    fireEvent.click(tile("IMG_0001.jpg"));
    const viewer = screen.getByRole("dialog", { name: "Media viewer: IMG_0001.jpg" });
    expect(within(viewer).getByRole("button", { name: "Download RAW" }).title).toBe("IMG_0001.CR3");
    fireEvent.click(within(viewer).getByRole("button", { name: "Add to album" }));
    expect(screen.queryByRole("dialog", { name: /Media viewer/ })).toBeNull();
    expect(await screen.findByRole("dialog", { name: "Add 1 photo to album" })).toBeTruthy();
  });
});

// The add-to-album dialog opens as the menu or the viewer it was chosen in closes; when it closes,
// the focus goes back to the tile the photographer was on, not to the page.
describe("GalleryTab focus after add to album", () => {
  const closeBy = async (user: ReturnType<typeof userEvent.setup>, how: string) => {
    const dialog = await screen.findByRole("dialog", { name: /^Add 1 photo to album$/ });
    await within(dialog).findByText("No albums yet — create one above.");
    if (how === "Escape") await user.keyboard("{Escape}");
    else await user.click(within(dialog).getAllByRole("button", { name: "Close" })[1]);
    expect(screen.queryByRole("dialog")).toBeNull();
  };

  it.each(["Escape", "Close"])("from a tile's context menu, closed by %s", async (how) => {
    const user = userEvent.setup({ delay: null });
    setUp(mediaItems(3), { albums_list: { value: { items: [] } } });
    await screen.findByText("3 loaded");
    await user.pointer({ keys: "[MouseRight]", target: tile("IMG_0002.jpg") });
    expect(document.activeElement).toBe(screen.getAllByRole("menuitem")[0]);
    await user.click(screen.getByRole("menuitem", { name: "Add 1 to album…" }));
    await closeBy(user, how);
    expect(document.activeElement).toBe(tile("IMG_0002.jpg"));
  });

  it.each(["Escape", "Close"])("from the viewer, on the tile of the photo it showed, closed by %s", async (how) => {
    const user = userEvent.setup({ delay: null });
    setUp(mediaItems(3), { albums_list: { value: { items: [] } } });
    await screen.findByText("3 loaded");
    tile("IMG_0001.jpg").focus();
    await user.keyboard("{Enter}");
    await user.keyboard("{ArrowRight}");
    const viewer = screen.getByRole("dialog", { name: "Media viewer: IMG_0002.jpg" });
    await user.click(within(viewer).getByRole("button", { name: "Add to album" }));
    await closeBy(user, how);
    expect(document.activeElement).toBe(tile("IMG_0002.jpg"));
  });
});

// The selection bar goes with the selection once the photos are added: its button cannot take
// the focus back.
describe("GalleryTab focus after adding from the selection bar", () => {
  it.each([
    ["Add", "IMG_0002.jpg"],
    ["Close", "Add to album"],
  ])("after “%s”, the focus is on %s", async (how, where) => {
    const user = userEvent.setup({ delay: null });
    setUp(mediaItems(4), {
      albums_list: { value: { items: [{ id: 5, name: "Reception", media_count: 0 }] } },
      album_add_media: { value: { added: [2, 3] } },
    });
    await screen.findByText("4 loaded");
    select("IMG_0002.jpg", "IMG_0003.jpg");
    within(bar()).getByRole("button", { name: "Add to album" }).focus();
    await user.keyboard("{Enter}");
    const dialog = await screen.findByRole("dialog", { name: "Add 2 photos to album" });
    await user.click(
      how === "Add" ? await within(dialog).findByRole("button", { name: "Add to Reception" }) : within(dialog).getAllByRole("button", { name: "Close" })[1],
    );
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(tile(where));
  });
});

describe("GalleryTab local originals", () => {
  const DIR = "/home/ana/Pictures/Wedding";

  it("drags the local files of the selection, tells of the ones not on this computer, and hints once", async () => {
    const { qvx } = setUp(mediaItems(3, (i) => ({ original_filename: i === 0 ? "clip.mov" : `IMG_${i}.jpg` })), {
      resolve_local_originals: {
        value: [
          { media_id: 1, path: `${DIR}/clip.mov` },
          { media_id: 2, path: `${DIR}/IMG_1.JPG` },
        ],
      },
      "plugin:drag|start_drag": { value: null },
    });
    await screen.findByText("3 loaded");
    await waitFor(() => expect(box("clip.mov").getAttribute("draggable")).toBe("true"));
    expect(box("IMG_2.jpg").getAttribute("draggable")).toBeNull();
    expect(qvx.lastArgs("resolve_local_originals")).toEqual({ mediaIds: [1, 2, 3] });
    await waitFor(() =>
      expect(toasts()).toContain("info: Tip: drag a photo straight into the file manager or Lightroom to save the original."),
    );

    expect(getPref("dragHintSeen")).toBe(true);
    select("clip.mov", "IMG_1.jpg", "IMG_2.jpg");
    const ev = fireEvent.dragStart(box("clip.mov"));
    expect(ev).toBe(false);
    await waitFor(() => expect(qvx.callsOf("plugin:drag|start_drag")).toHaveLength(1));
    // The first picture among the files makes the drag image.
    expect(qvx.lastArgs("plugin:drag|start_drag")).toEqual({
      item: [`${DIR}/clip.mov`, `${DIR}/IMG_1.JPG`],
      image: `${DIR}/IMG_1.JPG`,
      options: { mode: "copy" },
    });
    expect(toasts()).toContain("info: Dragged 2 of 3 — the rest aren't on this computer. Use Download to save them.");
  });

  it("drags a single unselected video with the drag icon, and says so when the drag cannot start", async () => {
    const { qvx } = setUp(mediaItems(1, () => ({ original_filename: "clip.mov" })), {
      resolve_local_originals: { value: [{ media_id: 1, path: `${DIR}/clip.mov` }] },
      "plugin:drag|start_drag": { error: "no such file" },
    });
    setPref("dragHintSeen", true);
    await waitFor(() => expect(box("clip.mov").getAttribute("draggable")).toBe("true"));
    fireEvent.dragStart(box("clip.mov"));
    await waitFor(() => expect(toasts()).toContain("error: Couldn't start the drag — the original may have moved. Use Download instead."));
    expect(qvx.lastArgs("plugin:drag|start_drag")!.image).toBe("/home/ana/.local/share/app.quorvane.desktop/drag-preview.png");
  });

  it("asks again for the ids of a failed lookup when the items change, and never twice for the same id", async () => {
    const io = installIntersectionObserver();
    const items = mediaItems(61, () => ({ media_type: "photo" }));
    const { qvx } = setUp(items, { resolve_local_originals: [{ error: "database error: locked" }, { value: [] }] });
    await screen.findByText("60 loaded+");
    await waitFor(() => expect(qvx.callsOf("resolve_local_originals")).toHaveLength(1));
    act(() => io.intersect());
    await screen.findByText("61 loaded");
    await waitFor(() => expect(qvx.callsOf("resolve_local_originals")).toHaveLength(2));
    expect((qvx.lastArgs("resolve_local_originals")!.mediaIds as number[]).length).toBe(61);
    // The same ids loaded again are not asked again.
    fireEvent.click(screen.getByRole("button", { name: "Photos" }));
    await screen.findByText("60 loaded+");
    expect(qvx.callsOf("resolve_local_originals")).toHaveLength(2);
  });
});
