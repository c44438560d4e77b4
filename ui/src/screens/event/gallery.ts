// The gallery's rules without the DOM: its filters, which loaded items show, the RAW counts, the
// drag image, and the texts it assembles.
import { isImageFile } from "../../lib/format";
import { isVideoMedia, mediaDisplayName, type MediaRecord } from "../../media";

export type MediaTypeFilter = "all" | "photo" | "video";

export interface GalleryFilters {
  mediaType: MediaTypeFilter;
  query: string;
  rawOnly: boolean;
}

export const DEFAULT_FILTERS: Readonly<GalleryFilters> = Object.freeze({ mediaType: "all", query: "", rawOnly: false });

// The shell keeps whatever was stored; anything unexpected counts as the default.
export function readFilters(stored: unknown): GalleryFilters {
  const s = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  const t = s.mediaType;
  return {
    mediaType: t === "photo" || t === "video" ? t : "all",
    query: typeof s.query === "string" ? s.query : "",
    rawOnly: s.rawOnly === true,
  };
}

export const filtersActive = (f: GalleryFilters): boolean => f.query.trim() !== "" || f.rawOnly || f.mediaType !== "all";

// The query and the RAW switch apply to the loaded items, in the page.
export function shownItems<T extends MediaRecord>(items: readonly T[], f: GalleryFilters): T[] {
  const q = f.query.trim().toLowerCase();
  if (!q && !f.rawOnly) return items as T[];
  return items.filter((it) => (!f.rawOnly || it.has_raw === true) && (!q || mediaDisplayName(it).toLowerCase().includes(q)));
}

export function rawCount(byId: ReadonlyMap<number, MediaRecord>, ids: readonly number[]): number {
  let n = 0;
  for (const id of ids) if (byId.get(id)?.has_raw === true) n++;
  return n;
}

// The first local file that is a picture itself makes the drag image; else the application's
// drag icon (none when it could not be had).
export function dragImage(paths: readonly string[], icon: string | null): string | null {
  return paths.find((p) => isImageFile(p)) ?? icon;
}

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? "" : "s"}`;

export const GALLERY_TEXTS = {
  rawTooltip: "Show only shots with a camera RAW paired (of the pages loaded so far)",
  searchPlaceholder: "Search loaded filenames…",
  searchLabel: "Search loaded filenames",
  loading: "Loading gallery…",
  emptyTitle: "No photos yet",
  emptyMessage: "Upload a shoot to this event to fill the gallery.",
  noMatchTitle: "No matches in the loaded photos",
  noMatchMore: "Only the pages loaded so far are searched — scroll to load more, or clear the filters.",
  noMatchAll: "Nothing here matches the current filters.",
  dragHint: "Tip: drag a photo straight into the file manager or Lightroom to save the original.",
  dragFailed: "Couldn't start the drag — the original may have moved. Use Download instead.",
  coverUpdated: "Event cover updated.",
} as const;

export function countText(shown: number, loaded: number, hasMore: boolean, selected: number): string {
  let t = shown === loaded ? `${loaded} loaded` : `${shown} of ${loaded} loaded`;
  if (hasMore) t += "+";
  if (selected > 0) t += ` · ${selected} selected`;
  return t;
}

// Photos and videos among ids, by the loaded items' type; ids not loaded count as photos.
export interface TypeCounts {
  photos: number;
  videos: number;
}

export function typeCounts(ids: readonly number[], byId: (id: number) => MediaRecord | undefined): TypeCounts {
  let videos = 0;
  for (const id of ids) {
    const item = byId(id);
    if (item && isVideoMedia(item)) videos++;
  }
  return { photos: ids.length - videos, videos };
}

// "2 photos and 1 video", "1 video", "3 photos".
export function mediaPhrase({ photos, videos }: TypeCounts): string {
  if (videos === 0) return plural(photos, "photo");
  if (photos === 0) return plural(videos, "video");
  return `${plural(photos, "photo")} and ${plural(videos, "video")}`;
}

// The confirming button of a delete: "Delete photos", "Delete video", or "Delete" for both kinds.
export const deleteLabel = ({ photos, videos }: TypeCounts) =>
  videos === 0 ? `Delete ${photos === 1 ? "photo" : "photos"}` : photos === 0 ? `Delete ${videos === 1 ? "video" : "videos"}` : "Delete";
export const deletePrompt = (c: TypeCounts) => `Delete ${mediaPhrase(c)}? You can restore from the Deleted tab.`;
export const deletedToast = (n: number) => `Deleted ${n} — restore from the Deleted tab.`;
// The platform answers how many it added, not which: the chosen items' types name them when all
// were added or all are of one type.
export function addedToast(added: number, chosen: TypeCounts): string {
  const { photos, videos } = chosen;
  if (added === photos + videos) return `Added ${mediaPhrase(chosen)} to the album.`;
  if (videos === 0 || photos === 0) return `Added ${plural(added, videos === 0 ? "photo" : "video")} to the album.`;
  return `Added ${plural(added, "item")} to the album.`;
}

const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function downloadToast(reply: unknown): { kind: "success" | "error"; message: string } {
  const r = (reply ?? {}) as Record<string, unknown>;
  const saved = count(r.saved);
  const failed = count(r.failed);
  const message = `Saved ${plural(saved, "file")}${failed > 0 ? `, ${failed} failed` : ""}.`;
  return { kind: failed > 0 ? "error" : "success", message };
}

export function rawDownloadToast(reply: unknown): { kind: "success" | "error" | "info"; message: string } {
  const r = (reply ?? {}) as Record<string, unknown>;
  const saved = count(r.saved);
  const skipped = count(r.skipped);
  const failed = count(r.failed);
  const pieces = [`Saved ${saved} RAW${saved === 1 ? "" : "s"}`];
  if (skipped > 0) pieces.push(`${skipped} had no RAW`);
  if (failed > 0) pieces.push(`${failed} failed`);
  return { kind: failed > 0 ? "error" : saved === 0 ? "info" : "success", message: `${pieces.join(" · ")}.` };
}

export const partialDragToast = (paths: number, ids: number) =>
  `Dragged ${paths} of ${ids} — the rest aren't on this computer. Use Download to save them.`;

export const noTypeTitle = (t: MediaTypeFilter) => `No ${t === "video" ? "videos" : "photos"} in this event`;
