// One open album: its name (renamed in place), its photos page by page, their removal from the
// album, the album's and the event's cover, and the album's deletion (its photos stay).
import { useCallback, useRef, useState } from "react";
import { albumDelete, albumDetail, albumRemoveMedia, albumUpdate, coverFromMedia } from "../../../bridge/commands";
import { useInfiniteScroll } from "../../../hooks/useInfiniteScroll";
import { useMounted } from "../../../hooks/useMounted";
import { usePagedList } from "../../../hooks/usePagedList";
import { Button, EmptyState, ErrorState, Icon, LoadingState } from "../../../kit";
import { errorText } from "../../../lib/errors";
import { confirmAction } from "../../../lib/confirm";
import { Lightbox, LoadSentinel, MediaGrid, type LightboxAction, type MediaRecord, type MenuAction } from "../../../media";
import { useToast } from "../../../shell/toast";
import { deleteAlbumPrompt, loadedText, removalToast, removeEach, type Album } from "./albums";

export interface AlbumViewProps {
  eventId: string;
  album: Album;
  onBack: () => void;
  onDeleted: () => void;
}

const mediaOf = (reply: unknown): MediaRecord[] => {
  const media = (reply as { media?: unknown } | null)?.media;
  return Array.isArray(media) ? (media.filter((m) => m && typeof m === "object") as MediaRecord[]) : [];
};

export function AlbumView({ eventId, album, onBack, onDeleted }: AlbumViewProps) {
  const toast = useToast();
  const [name, setName] = useState(album.name);
  const [draft, setDraft] = useState(album.name);
  const [editing, setEditing] = useState(false);
  // Enter ends the editing and the input then loses the focus: only the first of the two commits.
  const editingRef = useRef(false);
  const [removing, setRemoving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<number>>(() => new Set());
  const [viewer, setViewer] = useState<number | null>(null);
  const mounted = useMounted();

  const paged = usePagedList<MediaRecord>(
    (limit, offset) => albumDetail(eventId, album.id, limit, offset).then(mediaOf),
    [eventId, album.id],
  );
  const sentinelRef = useInfiniteScroll(paged.loadMore, paged.hasMore && !paged.loading);

  // ---- name ----

  const startRename = () => {
    editingRef.current = true;
    setDraft(name);
    setEditing(true);
  };

  const commitRename = async () => {
    if (!editingRef.current) return;
    editingRef.current = false;
    setEditing(false);
    const next = draft.trim();
    if (!next || next === name) return;
    try {
      await albumUpdate(eventId, album.id, { name: next });
      if (!mounted.current) return;
      setName(next);
      toast.notify("success", "Album renamed.");
    } catch (e) {
      if (mounted.current) toast.notify("error", `Couldn't rename: ${errorText(e)}`);
    }
  };

  const cancelRename = () => {
    editingRef.current = false;
    setDraft(name);
    setEditing(false);
  };

  // ---- photos ----

  const remove = async (ids: number[]) => {
    if (ids.length === 0 || removing) return;
    setRemoving(true);
    const result = await removeEach(ids, (id) => albumRemoveMedia(eventId, album.id, id));
    if (!mounted.current) return;
    paged.removeIds(result.removed);
    setSelected(new Set());
    setViewer(null);
    setRemoving(false);
    const t = removalToast(ids.length, result);
    toast.notify(t.kind, t.message);
  };

  const setAlbumCover = async (mediaId: number) => {
    try {
      await albumUpdate(eventId, album.id, { cover_media_id: mediaId });
      if (mounted.current) toast.notify("success", "Album cover updated.");
    } catch (e) {
      if (mounted.current) toast.notify("error", `Couldn't set cover: ${errorText(e)}`);
    }
  };

  const setEventCover = async (mediaId: number) => {
    try {
      await coverFromMedia(eventId, mediaId);
      if (mounted.current) toast.notify("success", "Event cover updated.");
    } catch (e) {
      if (mounted.current) toast.notify("error", `Couldn't set event cover: ${errorText(e)}`);
    }
  };

  const deleteAlbum = async () => {
    if (deleting || !confirmAction(deleteAlbumPrompt(name), "Delete album")) return;
    setDeleting(true);
    try {
      // The photos stay in the gallery: an album is never deleted with them.
      await albumDelete(eventId, album.id, false);
      if (!mounted.current) return;
      toast.notify("success", "Album deleted.");
      onDeleted();
    } catch (e) {
      if (!mounted.current) return;
      toast.notify("error", `Couldn't delete album: ${errorText(e)}`);
      setDeleting(false);
    }
  };

  const actionsFor = (item: MediaRecord, ids: number[]): MenuAction[] => {
    const out: MenuAction[] = [];
    if (ids.length === 1) {
      out.push(
        { label: "Set as album cover", onClick: () => void setAlbumCover(item.media_id) },
        { label: "Set as event cover", onClick: () => void setEventCover(item.media_id) },
      );
    }
    out.push({ label: `Remove ${ids.length} from album`, danger: true, disabled: removing, onClick: () => void remove(ids) });
    return out;
  };

  const viewerActions = (item: MediaRecord): LightboxAction[] => [
    { key: "cover", label: "Album cover", icon: <Icon name="image" />, onClick: () => void setAlbumCover(item.media_id) },
    { key: "remove", label: "Remove", icon: <Icon name="trash" />, danger: true, onClick: () => void remove([item.media_id]) },
  ];

  const closeViewer = useCallback(() => setViewer(null), []);
  const onViewerIndex = useCallback((i: number) => setViewer(i), []);

  let body;
  if (paged.loading) body = <LoadingState label="Loading album…" />;
  else if (paged.error !== null) body = <ErrorState message={paged.error} onRetry={paged.reload} />;
  else if (paged.items.length === 0)
    body = (
      <EmptyState
        icon={<Icon name="album" size={26} />}
        title="Empty album"
        message="Add photos to this album from the gallery — select photos, then “Add to album”."
      />
    );
  else
    body = (
      <>
        <div className="tabpane-bar">
          <span className="tabpane-count">{loadedText(paged.items.length, paged.hasMore, selected.size)}</span>
          {selected.size > 0 && (
            <span className="tabpane-actions">
              <Button variant="ghost" size="sm" onClick={() => setSelected(new Set())}>
                Clear selection
              </Button>
              <Button
                variant="danger"
                size="sm"
                icon={<Icon name="trash" size={15} />}
                disabled={removing}
                onClick={() => void remove([...selected])}
              >
                Remove {selected.size}
              </Button>
            </span>
          )}
        </div>
        <MediaGrid items={paged.items} selected={selected} onSelectChange={setSelected} onOpen={setViewer} actionsFor={actionsFor} />
        <LoadSentinel paged={paged} sentinelRef={sentinelRef} />
        {viewer !== null && viewer < paged.items.length && (
          <Lightbox items={paged.items} index={viewer} onIndex={onViewerIndex} onClose={closeViewer} actions={viewerActions} />
        )}
      </>
    );

  return (
    <div className="tabpane album-view">
      <div className="album-head">
        <button type="button" className="ed-back" aria-label="Back to albums" title="Back to albums" onClick={onBack}>
          <Icon size={18}>
            <path d="M15 18l-6-6 6-6" />
          </Icon>
        </button>
        {editing ? (
          <input
            className="input album-title-input"
            autoFocus
            value={draft}
            aria-label="Album name"
            onChange={(e) => setDraft(e.target.value)}
            onBlur={() => void commitRename()}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void commitRename();
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                cancelRename();
              }
            }}
          />
        ) : (
          <button type="button" className="album-title" title="Rename album" dir="auto" onClick={startRename}>
            {name}
          </button>
        )}
        <Button variant="ghost" size="sm" icon={<Icon name="trash" size={15} />} loading={deleting} onClick={() => void deleteAlbum()}>
          Delete album
        </Button>
      </div>
      {body}
    </div>
  );
}
