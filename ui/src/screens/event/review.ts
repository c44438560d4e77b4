// What the review tabs share: the platform's item lists, and downloading chosen photos into one
// folder the user picks.
import { useCallback, useRef, useState } from "react";
import { downloadSelected } from "../../bridge/commands";
import { dialogOpen } from "../../bridge/plugins";
import type { DownloadItem } from "../../bridge/types";
import { useMounted } from "../../hooks/useMounted";
import { errorText } from "../../lib/errors";
import { mediaDisplayName, type MediaRecord } from "../../media";
import { useToast } from "../../shell/toast";
import { downloadToast } from "./gallery";

export const itemsOf = (reply: unknown): MediaRecord[] => {
  const items = (reply as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? (items as MediaRecord[]) : [];
};

export const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

export function downloadItems(ids: readonly number[], lookup: (id: number) => MediaRecord | undefined): DownloadItem[] {
  const out: DownloadItem[] = [];
  for (const id of ids) {
    const it = lookup(id);
    if (it) out.push({ media_id: id, url: typeof it.photo === "string" ? it.photo : "", filename: mediaDisplayName(it) });
  }
  return out;
}

/**
 * Downloads the given ids, looked up among the items the tab holds, into a folder the user picks.
 * `failure` words a failed download.
 */
export function useFolderDownload(
  eventId: string,
  lookup: (id: number) => MediaRecord | undefined,
  failure: (e: unknown) => string,
) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const mounted = useMounted();
  const lookupRef = useRef(lookup);
  lookupRef.current = lookup;
  const failureRef = useRef(failure);
  failureRef.current = failure;

  const download = useCallback(
    async (ids: readonly number[]) => {
      if (ids.length === 0) return;
      let folder: unknown;
      try {
        folder = await dialogOpen({ directory: true, multiple: false });
      } catch (e) {
        toast.notify("error", `Couldn't open picker: ${errorText(e)}`);
        return;
      }
      if (typeof folder !== "string" || folder === "" || !mounted.current) return;
      const items = downloadItems(ids, lookupRef.current);
      setBusy(true);
      try {
        const t = downloadToast(await downloadSelected(eventId, folder, items));
        toast.notify(t.kind, t.message);
      } catch (e) {
        toast.notify("error", `Download failed: ${failureRef.current(e)}`);
      } finally {
        if (mounted.current) setBusy(false);
      }
    },
    [eventId, toast],
  );
  return { busy, download };
}
