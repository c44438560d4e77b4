// The full-window viewer over files still on disk: the shared viewer fed with local entries.
// Photos come as large previews for the shown entry and its two neighbours; videos play from the
// local media route.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { localMediaUrl } from "../../../bridge/bridge";
import { Lightbox, type LightboxSource } from "../../../media";
import type { MediaRecord } from "../../../media/media";
import { cachedLocalPreview, fetchLocalPreview, VIEWER_EDGE } from "./localPreview";

export interface LocalEntry {
  path: string;
  name: string;
  size: number;
  mediaType: "video" | "photo";
}

export interface LocalViewerProps {
  photos: readonly LocalEntry[];
  index: number;
  onIndex: (index: number) => void;
  onClose: () => void;
}

// The entries whose pictures are wanted around `index`: it and its neighbours, wrapping, each once.
export function viewerNeighbours(count: number, index: number): number[] {
  if (count <= 0) return [];
  const at = Math.min(Math.max(0, index), count - 1);
  const out: number[] = [];
  for (const i of [at, (at + 1) % count, (at - 1 + count) % count]) if (!out.includes(i)) out.push(i);
  return out;
}

const LOADING: LightboxSource = { url: null, loading: true, unsupported: false };

export function LocalViewer({ photos, index, onIndex, onClose }: LocalViewerProps) {
  const [states, setStates] = useState<Record<string, LightboxSource>>({});
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const items = useMemo<MediaRecord[]>(
    () =>
      photos.map((p, i) => ({
        media_id: i,
        media_type: p.mediaType,
        photo: p.mediaType === "video" ? localMediaUrl(p.path) : "",
        original_filename: p.name,
        file_size: p.size,
      })),
    [photos],
  );

  useEffect(() => {
    for (const i of viewerNeighbours(photos.length, index)) {
      const entry = photos[i];
      if (entry.mediaType === "video") continue;
      const path = entry.path;
      const hit = cachedLocalPreview(path, VIEWER_EDGE);
      if (hit) {
        setStates((prev) => (prev[path]?.url === hit ? prev : { ...prev, [path]: { url: hit, loading: false, unsupported: false } }));
        continue;
      }
      fetchLocalPreview(path, VIEWER_EDGE).then(
        (url) => alive.current && setStates((prev) => ({ ...prev, [path]: { url, loading: false, unsupported: false } })),
        () => alive.current && setStates((prev) => ({ ...prev, [path]: { url: null, loading: false, unsupported: true } })),
      );
    }
  }, [photos, index]);

  const srcFor = useCallback(
    (item: MediaRecord): LightboxSource => {
      const entry = photos[item.media_id];
      return (entry && states[entry.path]) || LOADING;
    },
    [photos, states],
  );

  // On closing, the row picture of the entry shown last takes the focus, in the list the viewer
  // was opened from (entries beyond the rows listed have none: the opener gets it back).
  const focusOnClose = useCallback(
    (item: MediaRecord, opener: Element | null) => {
      const path = photos[item.media_id]?.path;
      const list = opener?.isConnected ? opener.closest("ul") : null;
      if (path === undefined || !list) return false;
      const thumb = [...list.querySelectorAll<HTMLElement>("[data-local-path]")].find((el) => el.dataset.localPath === path);
      thumb?.focus();
      return thumb !== undefined;
    },
    [photos],
  );

  return <Lightbox items={items} index={index} onIndex={onIndex} onClose={onClose} srcFor={srcFor} focusOnClose={focusOnClose} />;
}
