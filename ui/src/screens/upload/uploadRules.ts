// The staged review batch as the Upload screen reads it: which rows are new, which are
// duplicates, and the texts built from counts.
import type { DupCheckFile, EventLite, StagedFile, StagedRow } from "../../bridge/types";
import { friendlyError } from "../../lib/errors";
import { formatBytes, formatCount } from "../../lib/format";
import { isPreviewable } from "./previews/localPreview";

export const MAX_LISTED_ROWS = 200;

export const s = (n: number) => (n === 1 ? "" : "s");

export function uploadableEvents(events: readonly EventLite[]): EventLite[] {
  return events.filter((e) => e.is_uploadable === true);
}

// The event the screen shows: the current one while it is uploadable, else the route's, the
// preferred one or the first uploadable event. Null means "keep the current choice".
export function preselect(
  uploadable: readonly EventLite[],
  selected: string,
  initialEventId: string | undefined,
  preferred: string,
): string | null {
  if (uploadable.length === 0) return null;
  const has = (id: string | undefined) => !!id && uploadable.some((e) => e.id === id);
  if (has(selected)) return null;
  if (has(initialEventId)) return initialEventId!;
  if (has(preferred)) return preferred;
  return uploadable[0].id;
}

export const dupKey = (filename: string, size: number) => `${filename} ${size}`;

// The new files the platform already holds, by name and size.
export function duplicatesAmong(files: readonly StagedFile[], answer: readonly DupCheckFile[]): StagedFile[] {
  const keys = new Set(
    (Array.isArray(answer) ? answer : [])
      .filter((d) => d && typeof d === "object")
      .map((d) => dupKey(String(d.filename), Number(d.size))),
  );
  return files.filter((f) => keys.has(dupKey(f.name, f.size_bytes)));
}

export function dupMarkPaths(rows: readonly StagedRow[], newDuplicates: readonly StagedFile[]): string[] {
  const out = new Set(rows.filter((r) => r.is_duplicate).map((r) => r.path));
  for (const f of newDuplicates) out.add(f.path);
  return [...out];
}

export const isViewableStaged = (row: Pick<StagedRow, "ext" | "media_type" | "path">) =>
  row.media_type === "video" || isPreviewable(`x.${row.ext}`);

export interface BatchSummary {
  rows: number;
  bytes: number;
  duplicates: number;
  uploadable: number;
}

export function batchSummary(rows: readonly StagedRow[]): BatchSummary {
  let bytes = 0;
  let duplicates = 0;
  for (const r of rows) {
    bytes += Number(r.size_bytes) || 0;
    if (r.is_duplicate) duplicates++;
  }
  return { rows: rows.length, bytes, duplicates, uploadable: rows.length - duplicates };
}

export const targetText = (eventName: string, albumName: string | null) =>
  albumName ? `${eventName} / ${albumName}` : eventName;

export const batchTitle = (b: BatchSummary) =>
  `${formatCount(b.rows)} file${s(b.rows)} · ${formatBytes(b.bytes) || "0 B"} ready`;

export function batchLine(b: BatchSummary): string {
  if (b.rows > 0 && b.duplicates === b.rows) return "All selected files are already in this event.";
  if (b.duplicates > 0) return "Duplicates are badged below and will be skipped. Nothing has left this machine yet.";
  return "Review the batch, then upload. Nothing has left this machine yet.";
}

export const startLabel = (b: BatchSummary) =>
  b.rows > 0 && b.duplicates === b.rows ? "All already in event" : `Upload ${formatCount(b.uploadable)} file${s(b.uploadable)}`;

// ---- toasts ----

export const droppedToast = (n: number) =>
  `${formatCount(n)} file${s(n)} no longer found ${n === 1 ? "was" : "were"} removed from your batch.`;

export const addedToast = (added: number, found: number) =>
  `Added ${added} file${s(added)} to review` + (found > added ? ` · ${found - added} already staged` : "");

export const duplicatesToast = (n: number) => `${n} file${s(n)} already in this event — will be skipped.`;

export const startToast = (n: number, target: string, skipped: number) =>
  `Uploading ${formatCount(n)} file${s(n)} → ${target}` +
  (skipped > 0 ? ` · ${formatCount(skipped)} already in event skipped` : "");

// `gone` of the files that could not be queued are no longer found, and so left the batch too; the
// rest stay in it.
export function notQueuedToast(failed: number, total: number, reason: string, gone = 0): string {
  const head = `${formatCount(failed)} of ${formatCount(total)} file${s(total)} could not be queued — ${reason}. `;
  const stay = failed - gone;
  if (gone <= 0) return head + `${failed === 1 ? "It stays" : "They stay"} here: press Upload to try again.`;
  if (stay <= 0) return head + `${failed === 1 ? "It is" : "They are"} no longer found and left your batch.`;
  return (
    head +
    `${formatCount(gone)} no longer found left your batch; ${formatCount(stay)} ${stay === 1 ? "stays" : "stay"} here: press Upload to try again.`
  );
}

// Why the import could not queue files, from its first failure, in the photographer's words.
export function notQueuedReason(failure: string | null): string {
  if (!failure) return "the reason was not given";
  if (/database or disk is full|no space left on device/i.test(failure)) return "the disk that holds Quorvane’s data is full";
  if (/^io error:.*(no such file or directory|\(os error 2\))/i.test(failure)) return "a file is no longer where it was";
  if (/^io error:.*(input\/output error|no such device|\(os error (5|6|19)\))/i.test(failure))
    return "the card or disk could not be read";
  if (/^io error:.*(permission denied|\(os error 13\))/i.test(failure)) return "a file or folder could not be opened";
  return friendlyError(failure);
}

export const nothingNewToast = (eventName: string, n: number) =>
  `Nothing new to upload for ${eventName} — those ${formatCount(n)} file${s(n)} are already in this event (uploading or already delivered).`;

// ---- answers read defensively ----

// The scan answers in the order the disk lists its folders; the batch is staged by name, folder by
// folder (IMG_2 before IMG_10).
const byPath = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function stagedFiles(answer: unknown): StagedFile[] {
  const files = Array.isArray(answer) ? (answer.filter((f) => f && typeof f === "object" && typeof f.path === "string") as StagedFile[]) : [];
  return files.sort((a, b) => byPath.compare(a.path, b.path) || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

export interface Rehydrated {
  rows: StagedRow[];
  dropped: number;
  albumId: number | null;
}

export interface ImportAnswer {
  queued: number | null;
  failed: number;
  firstFailure: string | null;
  // Null when the answer lists none although some failed: then nothing is known to be queued.
  failedPaths: string[] | null;
}

export function importAnswer(answer: unknown): ImportAnswer {
  const o = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const failed = typeof o.failed === "number" && o.failed > 0 ? o.failed : 0;
  const paths = Array.isArray(o.failed_paths) ? o.failed_paths.filter((p): p is string => typeof p === "string") : null;
  return {
    queued: typeof o.queued === "number" ? o.queued : null,
    failed,
    firstFailure: typeof o.first_failure === "string" ? o.first_failure : null,
    failedPaths: failed > 0 && (paths === null || paths.length === 0) ? null : (paths ?? []),
  };
}

export function rehydrated(answer: unknown): Rehydrated {
  const o = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const rows = Array.isArray(o.files)
    ? (o.files.filter((f) => f && typeof f === "object" && typeof (f as StagedRow).path === "string") as StagedRow[])
    : [];
  const dropped = typeof o.dropped === "number" && o.dropped > 0 ? o.dropped : 0;
  return { rows, dropped, albumId: typeof o.album_id === "number" ? o.album_id : null };
}

// The "already in this event" figure of an event's statistics.
export function eventMediaCount(stats: unknown): number | null {
  const o = (stats && typeof stats === "object" ? stats : {}) as Record<string, unknown>;
  if (typeof o.total_media === "number" && Number.isFinite(o.total_media)) return o.total_media;
  if (typeof o.total_photos === "number" && Number.isFinite(o.total_photos)) return o.total_photos;
  return null;
}

export interface Album {
  id: number;
  name: string;
}

export function albumsOf(reply: unknown): Album[] {
  const items = (reply as { items?: unknown } | null)?.items;
  return Array.isArray(items)
    ? (items.filter((a) => a && typeof a === "object" && typeof a.id === "number") as Album[]).map((a) => ({
        id: a.id,
        name: typeof a.name === "string" ? a.name : "",
      }))
    : [];
}
