import { describe, expect, it } from "vitest";
import { addedToast, countText, deleteLabel, deletePrompt, dragImage, downloadToast, rawDownloadToast, readFilters, shownItems, typeCounts } from "./gallery";

describe("gallery rules", () => {
  it.each([
    [undefined, { mediaType: "all", query: "", rawOnly: false }],
    [{ mediaType: "video", query: "dsc", rawOnly: true }, { mediaType: "video", query: "dsc", rawOnly: true }],
    [{ mediaType: "raw", query: 3, rawOnly: "yes" }, { mediaType: "all", query: "", rawOnly: false }],
  ])("stored filters %j read as %j", (stored, want) => {
    expect(readFilters(stored)).toEqual(want);
  });

  // Ids 1-2 are photos, 3 a video, 9 not loaded.
  const loaded = new Map([1, 2, 3].map((id) => [id, { media_id: id, media_type: id === 3 ? "video" : "photo" }]));
  it.each([
    [[1, 2, 3], 3, "Delete 2 photos and 1 video?", "Delete", "Added 2 photos and 1 video to the album."],
    [[3], 1, "Delete 1 video?", "Delete video", "Added 1 video to the album."],
    [[1, 9], 2, "Delete 2 photos?", "Delete photos", "Added 2 photos to the album."],
    [[1, 2], 1, "Delete 2 photos?", "Delete photos", "Added 1 photo to the album."],
    [[1, 3], 1, "Delete 1 photo and 1 video?", "Delete", "Added 1 item to the album."],
  ])("ids %j, %i added: the words count photos and videos", (ids, added, prompt, label, toast) => {
    const chosen = typeCounts(ids, (id) => loaded.get(id));
    expect(deletePrompt(chosen)).toBe(`${prompt} You can restore from the Deleted tab.`);
    expect(deleteLabel(chosen)).toBe(label);
    expect(addedToast(added, chosen)).toBe(toast);
  });

  it("matches the query against display names, the fallback name included", () => {
    const items = [{ media_id: 41 }, { media_id: 7, original_filename: "Toast.JPG", has_raw: true }];
    expect(shownItems(items, { mediaType: "all", query: "MEDIA-4", rawOnly: false }).map((i) => i.media_id)).toEqual([41]);
    expect(shownItems(items, { mediaType: "all", query: " toast ", rawOnly: true }).map((i) => i.media_id)).toEqual([7]);
  });

  it.each([
    [[60, 60, true, 0], "60 loaded+"],
    [[12, 60, false, 3], "12 of 60 loaded · 3 selected"],
    [[0, 0, false, 0], "0 loaded"],
  ])("count text of %j", ([shown, loaded, more, sel], text) => {
    expect(countText(shown as number, loaded as number, more as boolean, sel as number)).toBe(text);
  });

  it.each([
    [{ saved: 10, failed: 0 }, "success", "Saved 10 files."],
    [{ saved: 1, failed: 0 }, "success", "Saved 1 file."],
    [{ saved: 8, failed: 2 }, "error", "Saved 8 files, 2 failed."],
    [null, "success", "Saved 0 files."],
  ])("download answer %j", (reply, kind, message) => {
    expect(downloadToast(reply)).toEqual({ kind, message });
  });

  it.each([
    [{ saved: 3, skipped: 0, failed: 0 }, "success", "Saved 3 RAWs."],
    [{ saved: 1, skipped: 2, failed: 0 }, "success", "Saved 1 RAW · 2 had no RAW."],
    [{ saved: 0, skipped: 4, failed: 0 }, "info", "Saved 0 RAWs · 4 had no RAW."],
    [{ saved: 2, skipped: 1, failed: 1 }, "error", "Saved 2 RAWs · 1 had no RAW · 1 failed."],
  ])("RAW download answer %j", (reply, kind, message) => {
    expect(rawDownloadToast(reply)).toEqual({ kind, message });
  });

  it.each([
    [["/a/clip.MOV", "/a/b.Tiff"], "/icon.png", "/a/b.Tiff"],
    [["/a/clip.mov", "/a/x.cr3"], "/icon.png", "/icon.png"],
    [["/a/clip.mov"], null, null],
    [["/a/p.webp?x=1"], null, "/a/p.webp?x=1"],
  ])("drag image of %j", (paths, icon, want) => {
    expect(dragImage(paths, icon)).toBe(want);
  });
});
