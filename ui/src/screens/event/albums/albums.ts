// Albums as the page reads them, the removal of photos from an album four at a time, and the
// texts of the album tab.
import { errorText } from "../../../lib/errors";

export interface Album {
  id: number;
  name: string;
  cover_url?: string | null;
  media_count?: number | null;
  [key: string]: unknown;
}

export const REMOVE_WORKERS = 4;

export function albumsOf(reply: unknown): Album[] {
  const items = (reply as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) return [];
  return items
    .filter((a): a is Record<string, unknown> => typeof a === "object" && a !== null && typeof (a as Album).id === "number")
    .map((a) => ({ ...a, name: typeof a.name === "string" ? a.name : "" }) as Album);
}

export interface RemovalResult {
  removed: number[];
  errors: string[];
}

// Each id once, at most `REMOVE_WORKERS` requests at a time; a failure does not stop the others.
export async function removeEach(ids: readonly number[], removeOne: (id: number) => Promise<unknown>): Promise<RemovalResult> {
  const queue = [...ids];
  const removed: number[] = [];
  const errors: string[] = [];
  const worker = async () => {
    for (let id = queue.shift(); id !== undefined; id = queue.shift()) {
      try {
        await removeOne(id);
        removed.push(id);
      } catch (e) {
        errors.push(errorText(e));
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(REMOVE_WORKERS, queue.length) }, worker));
  return { removed, errors };
}

export function removalToast(asked: number, r: RemovalResult): { kind: "success" | "error"; message: string } {
  if (r.errors.length > 0) return { kind: "error", message: `Removed ${r.removed.length}/${asked} — ${r.errors[0]}` };
  return { kind: "success", message: asked === 1 ? "Removed from album." : `Removed ${r.removed.length} from the album.` };
}

export const s = (n: number) => (n === 1 ? "" : "s");

export function loadedText(loaded: number, hasMore: boolean, selected: number): string {
  let t = `${loaded} loaded`;
  if (hasMore) t += "+";
  if (selected > 0) t += ` · ${selected} selected`;
  return t;
}

export const deleteAlbumPrompt = (name: string) => `Delete album “${name}”? The photos stay in the gallery.`;
