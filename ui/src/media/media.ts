// The platform's media record as the page reads it, and the pure rules of the shared media
// pieces: names and picture choices, selection gestures, where the context menu goes, and the
// viewer's zoom and pan arithmetic.
import { isShowableImage } from "../lib/format";
import { pictureUrl } from "../lib/pictures";

export interface MediaRecord {
  media_id: number;
  thumbnail?: string | null;
  preview?: string | null;
  photo?: string | null;
  media_type?: string | null;
  width?: number | null;
  height?: number | null;
  original_filename?: string | null;
  file_size?: number | null;
  created_at?: string | null;
  has_raw?: boolean | null;
  raw_original_filename?: string | null;
  // Hosts pass the platform's objects through unchanged.
  [key: string]: unknown;
}

export function mediaDisplayName(item: Pick<MediaRecord, "media_id" | "original_filename">): string {
  return item.original_filename ? item.original_filename : `media-${item.media_id}`;
}

export function isVideoMedia(item: Pick<MediaRecord, "media_type">): boolean {
  return (item.media_type ?? "").toLowerCase().includes("video");
}

// Only URLs a picture may come from count; the rest are as good as absent.
const url = (u: unknown): string | undefined => pictureUrl(u);
// The full file stands in for a picture only when it is one: a video's file is never shown as an
// image (the browser would fetch the whole video to find it cannot draw it).
const showablePhoto = (item: MediaRecord) =>
  !isVideoMedia(item) && isShowableImage(url(item.photo)) ? url(item.photo) : undefined;

export function mediaThumbUrl(item: MediaRecord): string | undefined {
  return url(item.thumbnail) ?? url(item.preview) ?? showablePhoto(item);
}

export function mediaPreviewUrl(item: MediaRecord): string | undefined {
  return url(item.preview) ?? url(item.thumbnail) ?? showablePhoto(item);
}

// A video's poster is a picture the platform made of it. The file itself is never one: for a
// local video that would be the local media route, which the page may play but not show as an
// image.
export function videoPosterUrl(item: MediaRecord): string | undefined {
  return url(item.thumbnail) ?? url(item.preview);
}

// ---- selection ----

export type Selection = ReadonlySet<number>;

export function toggled(selected: Selection, id: number): Set<number> {
  const next = new Set(selected);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

// Adds every item from the anchor to the clicked one, in either direction, to the selection.
export function withRange(selected: Selection, items: readonly MediaRecord[], anchor: number, index: number): Set<number> {
  const next = new Set(selected);
  if (items.length === 0) return next;
  const clamp = (i: number) => Math.min(items.length - 1, Math.max(0, i));
  const a = clamp(Math.min(anchor, index));
  const b = clamp(Math.max(anchor, index));
  for (let i = a; i <= b; i++) next.add(items[i].media_id);
  return next;
}

// The ids a right-click acts on: the whole selection when the item is in it, else the item alone
// (which then becomes the selection).
export function contextIds(selected: Selection, id: number): { ids: number[]; replace: boolean } {
  return selected.has(id) ? { ids: [...selected], replace: false } : { ids: [id], replace: true };
}

// ---- context menu ----

export const MENU_WIDTH = 210;
export const MENU_ENTRY_HEIGHT = 34;
export const MENU_PADDING = 12;

export interface MenuAction {
  label: string;
  onClick: () => void;
  danger?: boolean;
  disabled?: boolean;
}

export interface MenuState {
  x: number;
  y: number;
  actions: MenuAction[];
}

export function menuPosition(x: number, y: number, entries: number, winWidth: number, winHeight: number) {
  return {
    left: Math.min(x, winWidth - MENU_WIDTH),
    top: Math.min(y, winHeight - (entries * MENU_ENTRY_HEIGHT + MENU_PADDING)),
  };
}

// ---- viewer ----

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 5;
export const ZOOM_STEP = 1.5;
export const WHEEL_STEP = 1.16;
export const CLICK_ZOOM = ZOOM_STEP * 1.7;
export const PAN_SLACK = 24;
export const DRAG_THRESHOLD = 3;

export interface Pan {
  x: number;
  y: number;
}

export const NO_PAN: Pan = Object.freeze({ x: 0, y: 0 });

export const wrapIndex = (index: number, count: number): number => (count > 0 ? ((index % count) + count) % count : 0);

export const clampZoom = (z: number): number => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

// How far the picture may be carried at zoom z on a stage w × h: just past the stage's edges.
export function panLimits(z: number, w: number, h: number): Pan {
  if (!(z > 1)) return NO_PAN;
  return { x: (w * (z - 1)) / 2 + PAN_SLACK, y: (h * (z - 1)) / 2 + PAN_SLACK };
}

export function clampPan(pan: Pan, z: number, w: number, h: number): Pan {
  const lim = panLimits(z, w, h);
  const hold = (v: number, l: number) => (l === 0 ? 0 : Math.min(l, Math.max(-l, v)));
  return { x: hold(pan.x, lim.x), y: hold(pan.y, lim.y) };
}

export interface ZoomState {
  zoom: number;
  pan: Pan;
}

export interface Stage {
  width: number;
  height: number;
}

// Zooms to `target` about a point given as its offset from the stage's centre, so that the point
// under the pointer stays where it is.
export function zoomAbout(state: ZoomState, target: number, offset: Pan, stage: Stage | null): ZoomState {
  const z2 = clampZoom(target);
  const z = state.zoom;
  if (z2 === z || !stage) return { zoom: z2, pan: z2 === 1 ? NO_PAN : state.pan };
  if (z2 === 1) return { zoom: 1, pan: NO_PAN };
  const f = z2 / z;
  const pan = { x: offset.x - (offset.x - state.pan.x) * f, y: offset.y - (offset.y - state.pan.y) * f };
  return { zoom: z2, pan: clampPan(pan, z2, stage.width, stage.height) };
}
