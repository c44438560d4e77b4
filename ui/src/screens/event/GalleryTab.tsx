// The event's gallery: pages of media in the justified grid, filters, selection, downloads of the
// delivered files and the RAW originals, albums, the cover, the trash, and the local originals
// dragged straight out of the window.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import {
  batchDelete,
  coverFromMedia,
  downloadRawSelected,
  downloadSelected,
  dragPreviewIcon,
  galleryList,
  resolveLocalOriginals,
} from "../../bridge/commands";
import { dialogOpen, startDrag } from "../../bridge/plugins";
import type { DownloadItem } from "../../bridge/types";
import { useInfiniteScroll } from "../../hooks/useInfiniteScroll";
import { useLatest } from "../../hooks/useLatest";
import { useMounted } from "../../hooks/useMounted";
import { usePagedList } from "../../hooks/usePagedList";
import { Button, EmptyState, ErrorState, Icon, LoadingState } from "../../kit";
import { confirmAction } from "../../lib/confirm";
import { errorMessage, errorText } from "../../lib/errors";
import { getPref, setPref } from "../../lib/prefs";
import {
  Lightbox,
  LoadSentinel,
  MediaGrid,
  SelectionBar,
  mediaDisplayName,
  type LightboxAction,
  type MediaRecord,
  type MenuAction,
  type SelectionAction,
} from "../../media";
import { useAppData } from "../../shell/appData";
import { useNav } from "../../shell/nav";
import { useToast } from "../../shell/toast";
import { gridRevealOf } from "../../media/tileFocus";
import { AddToAlbumDialog } from "./AddToAlbumDialog";
import {
  GALLERY_TEXTS as T,
  addedToast,
  countText,
  deleteLabel,
  deletePrompt,
  deletedToast,
  downloadToast,
  dragImage,
  filtersActive,
  noTypeTitle,
  partialDragToast,
  rawCount,
  rawDownloadToast,
  readFilters,
  shownItems,
  typeCounts,
  type GalleryFilters,
  type MediaTypeFilter,
} from "./gallery";
import { GalleryZipDialog, oneFolder } from "./GalleryZipDialog";
import { Segmented } from "./Segmented";
import "./event.css";

export interface GalleryTabProps {
  eventId: string;
  eventName: string;
  // After the cover was set from a photo.
  onCoverChanged?: () => void;
}

const TYPES = [
  { value: "all" as const, label: "All" },
  { value: "photo" as const, label: "Photos" },
  { value: "video" as const, label: "Videos" },
];

const itemsOf = (reply: unknown): MediaRecord[] => {
  const items = (reply as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? (items as MediaRecord[]) : [];
};

export function GalleryTab({ eventId, eventName, onCoverChanged }: GalleryTabProps) {
  const app = useAppData();
  const nav = useNav();
  const toast = useToast();

  const [filters, setFiltersState] = useState<GalleryFilters>(() => readFilters(app.getGalleryFilters(eventId)));
  const [selected, setSelected] = useState<ReadonlySet<number>>(() => new Set());
  const [viewer, setViewer] = useState<number | null>(null);
  const [albumIds, setAlbumIds] = useState<number[] | null>(null);
  const [zipOpen, setZipOpen] = useState(false);
  const [busyCount, setBusyCount] = useState(0);
  const [originals, setOriginals] = useState<ReadonlyMap<number, string>>(() => new Map());
  const asked = useRef(new Set<number>());
  const dragIcon = useRef<string | null>(null);
  // After a failed delete the list is loaded again, the loaded items staying in view meanwhile;
  // the selection then keeps what is still there.
  const [recovering, setRecovering] = useState(false);
  const busy = busyCount > 0;

  const mounted = useMounted();

  const paged = usePagedList<MediaRecord>(
    (limit, offset) => galleryList(eventId, limit, offset, { mediaType: filters.mediaType }).then(itemsOf),
    [eventId, filters.mediaType],
  );
  const sentinelRef = useInfiniteScroll(paged.loadMore, paged.hasMore && !paged.loading);

  const shown = useMemo(() => shownItems(paged.items, filters), [paged.items, filters]);
  const byId = useMemo(() => new Map(paged.items.map((it) => [it.media_id, it])), [paged.items]);

  const setFilters = (next: GalleryFilters) => {
    setFiltersState(next);
    app.setGalleryFilters(eventId, next);
    setSelected(new Set());
    setViewer(null);
  };
  const clearFilters = () => setFilters({ mediaType: "all", query: "", rawOnly: false });

  const byIdRef = useLatest(byId);
  const selectedRef = useLatest(selected);
  const originalsRef = useLatest(originals);

  // Set while the list is loaded again after a failed delete: the next list that arrives is the
  // reloaded one, and the selection keeps what is still in it.
  const recoverStep = useRef(false);
  useEffect(() => {
    if (!recoverStep.current) return;
    recoverStep.current = false;
    setRecovering(false);
    setSelected((sel) => new Set([...sel].filter((id) => byId.has(id))));
  }, [byId, paged.error]);

  // ---- local originals and the drag icon ----

  useEffect(() => {
    dragPreviewIcon().then(
      (path) => {
        if (typeof path === "string" && path) dragIcon.current = path;
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    const fresh = paged.items.map((it) => it.media_id).filter((id) => !asked.current.has(id));
    if (fresh.length === 0) return;
    for (const id of fresh) asked.current.add(id);
    resolveLocalOriginals(fresh).then(
      (list) => {
        if (!mounted.current || !Array.isArray(list) || list.length === 0) return;
        setOriginals((old) => {
          const next = new Map(old);
          for (const o of list) if (o && typeof o.path === "string") next.set(o.media_id, o.path);
          return next;
        });
      },
      () => {
        for (const id of fresh) asked.current.delete(id);
      },
    );
  }, [paged.items]);

  useEffect(() => {
    if (originals.size === 0 || getPref("dragHintSeen")) return;
    setPref("dragHintSeen", true);
    toast.notify("info", T.dragHint);
  }, [originals, toast]);

  // ---- actions ----

  const run = async (work: () => Promise<void>) => {
    setBusyCount((n) => n + 1);
    try {
      await work();
    } finally {
      if (mounted.current) setBusyCount((n) => n - 1);
    }
  };

  const pickFolder = async (): Promise<string | null> => {
    try {
      return oneFolder(await dialogOpen({ directory: true, multiple: false }));
    } catch (e) {
      toast.notify("error", `Couldn't open picker: ${errorText(e)}`);
      return null;
    }
  };

  const remove = (ids: number[]) => {
    const n = ids.length;
    if (n === 0) return;
    const chosen = typeCounts(ids, (id) => byId.get(id));
    if (getPref("confirmDelete") && !confirmAction(deletePrompt(chosen), deleteLabel(chosen))) return;
    void run(async () => {
      try {
        await batchDelete(eventId, ids, false);
        if (!mounted.current) return;
        paged.removeIds(ids);
        setSelected(new Set());
        toast.notify("success", deletedToast(n));
      } catch (e) {
        if (!mounted.current) return;
        toast.notify("error", `Delete failed: ${errorText(e)}`);
        // Deletes go out in batches and stop at the first failure: some may be gone already.
        recoverStep.current = true;
        setRecovering(true);
        paged.reload();
      }
      // Done or in part: the library's figures follow.
      app.libraryChanged();
    });
  };

  const download = async (ids: number[]) => {
    if (ids.length === 0) return;
    const folder = await pickFolder();
    if (!folder) return;
    const items: DownloadItem[] = [];
    for (const id of ids) {
      const it = byIdRef.current.get(id);
      if (it) items.push({ media_id: id, url: typeof it.photo === "string" ? it.photo : "", filename: mediaDisplayName(it) });
    }
    await run(async () => {
      try {
        const t = downloadToast(await downloadSelected(eventId, folder, items));
        toast.notify(t.kind, t.message);
      } catch (e) {
        toast.notify("error", `Download failed: ${errorText(e)}`);
      }
    });
  };

  const downloadRaw = async (ids: number[]) => {
    if (ids.length === 0) return;
    const folder = await pickFolder();
    if (!folder) return;
    await run(async () => {
      try {
        const t = rawDownloadToast(await downloadRawSelected(eventId, folder, ids));
        toast.notify(t.kind, t.message);
      } catch (e) {
        toast.notify("error", `RAW download failed: ${errorMessage(e)}`);
      }
    });
  };

  const setCover = (id: number) =>
    void run(async () => {
      try {
        await coverFromMedia(eventId, id);
        toast.notify("success", T.coverUpdated);
        onCoverChanged?.();
      } catch (e) {
        toast.notify("error", `Couldn't set cover: ${errorText(e)}`);
      }
    });

  const onDragOut = useCallback(
    (item: MediaRecord, e: DragEvent) => {
      e.preventDefault();
      const sel = selectedRef.current;
      const ids = sel.size > 0 && sel.has(item.media_id) ? [...sel] : [item.media_id];
      const paths: string[] = [];
      for (const id of ids) {
        const p = originalsRef.current.get(id);
        if (p) paths.push(p);
      }
      if (paths.length === 0) return;
      const image = dragImage(paths, dragIcon.current);
      if (!image) return;
      startDrag(paths, image).catch(() => toast.notify("error", T.dragFailed));
      if (paths.length < ids.length) toast.notify("info", partialDragToast(paths.length, ids.length));
    },
    [toast],
  );
  const isDraggable = useCallback((item: MediaRecord) => originals.has(item.media_id), [originals]);

  const actionsFor = (item: MediaRecord, ids: number[]): MenuAction[] => {
    const n = ids.length;
    const r = rawCount(byId, ids);
    const out: MenuAction[] = [{ label: `Download ${n}`, onClick: () => void download(ids) }];
    if (r > 0) out.push({ label: n === 1 ? "Download RAW" : `Download ${r} RAW`, onClick: () => void downloadRaw(ids) });
    out.push({ label: `Add ${n} to album…`, onClick: () => setAlbumIds(ids) });
    if (n === 1) out.push({ label: "Set as event cover", onClick: () => setCover(item.media_id) });
    out.push({ label: `Delete ${n}`, danger: true, onClick: () => remove(ids) });
    return out;
  };

  const viewerActions = (item: MediaRecord): LightboxAction[] => {
    const id = [item.media_id];
    const out: LightboxAction[] = [
      { key: "download", label: "Download", icon: <Icon name="download" />, onClick: () => void download(id) },
    ];
    if (item.has_raw)
      out.push({
        key: "raw",
        label: "Download RAW",
        title: typeof item.raw_original_filename === "string" ? item.raw_original_filename : undefined,
        icon: <Icon name="download" />,
        onClick: () => void downloadRaw(id),
      });
    out.push(
      {
        key: "album",
        label: "Add to album",
        icon: <Icon name="album" />,
        onClick: () => {
          setViewer(null);
          setAlbumIds(id);
        },
      },
      { key: "cover", label: "Set as cover", icon: <Icon name="image" />, onClick: () => setCover(item.media_id) },
      { key: "delete", label: "Delete", icon: <Icon name="trash" />, danger: true, onClick: () => remove(id) },
    );
    return out;
  };

  const selectedIds = [...selected];
  const selectedRaw = rawCount(byId, selectedIds);
  const barActions: SelectionAction[] = [
    { label: "Download", icon: <Icon name="download" size={15} />, loading: busy, onClick: () => void download(selectedIds) },
  ];
  if (selectedRaw > 0)
    barActions.push({
      label: `Download ${selectedRaw} RAW`,
      icon: <Icon name="download" size={15} />,
      disabled: busy,
      onClick: () => void downloadRaw(selectedIds),
    });
  barActions.push(
    { label: "Add to album", icon: <Icon name="album" size={15} />, disabled: busy, onClick: () => setAlbumIds(selectedIds) },
    { label: "Delete", icon: <Icon name="trash" size={15} />, variant: "danger", disabled: busy, onClick: () => remove(selectedIds) },
  );

  // Photos added to an album leave the selection, and the selection bar that opened the dialog
  // goes with it: the focus goes to the first of those photos still shown.
  const paneRef = useRef<HTMLDivElement>(null);
  const addedIds = useRef<number[] | null>(null);
  const focusAfterAdd = useCallback((opener: Element | null) => {
    const ids = addedIds.current;
    addedIds.current = null;
    if (!ids || (opener instanceof HTMLElement && opener.isConnected && opener !== document.body)) return false;
    const reveal = gridRevealOf(paneRef.current?.querySelector(".mtile") ?? null);
    return reveal !== null && ids.some((id) => reveal(id));
  }, []);

  const goUpload = () => nav.navigate({ name: "upload", eventId, eventName });
  const closeViewer = useCallback(() => setViewer(null), []);
  const onViewerIndex = useCallback((i: number) => setViewer(i), []);

  const filterBar = (
    <div className="gal-filters">
      <Segmented<MediaTypeFilter>
        options={TYPES}
        value={filters.mediaType}
        onChange={(mediaType) => setFilters({ ...filters, mediaType })}
        label="Filter by media type"
      />
      <button
        type="button"
        className={"gal-raw-toggle" + (filters.rawOnly ? " gal-raw-on" : "")}
        aria-pressed={filters.rawOnly}
        title={T.rawTooltip}
        onClick={() => setFilters({ ...filters, rawOnly: !filters.rawOnly })}
      >
        RAW
      </button>
      <label className="gal-search">
        <Icon name="search" size={16} />
        <input
          className="gal-search-input"
          type="search"
          value={filters.query}
          placeholder={T.searchPlaceholder}
          aria-label={T.searchLabel}
          onChange={(e) => setFilters({ ...filters, query: e.target.value })}
        />
        {filters.query !== "" && (
          <button type="button" className="gal-search-clear" aria-label="Clear search" onClick={() => setFilters({ ...filters, query: "" })}>
            <Icon name="x" size={14} />
          </button>
        )}
      </label>
      {filtersActive(filters) && (
        <Button variant="ghost" size="sm" onClick={clearFilters}>
          Clear filters
        </Button>
      )}
    </div>
  );

  const dialogs = (
    <>
      <AddToAlbumDialog
        open={albumIds !== null}
        onClose={() => setAlbumIds(null)}
        eventId={eventId}
        mediaIds={albumIds ?? []}
        giveBack={focusAfterAdd}
        onAdded={(n) => {
          addedIds.current = albumIds;
          setSelected(new Set());
          toast.notify("success", addedToast(n, typeCounts(albumIds ?? [], (id) => byId.get(id))));
        }}
      />
      {app.galleryZipExportEnabled && (
        <GalleryZipDialog open={zipOpen} onClose={() => setZipOpen(false)} eventId={eventId} eventName={eventName} />
      )}
    </>
  );

  if (paged.loading && !(recovering && paged.items.length > 0))
    return (
      <div className="tabpane gallery">
        {filterBar}
        <LoadingState label={T.loading} />
      </div>
    );
  if (paged.error !== null)
    return (
      <div className="tabpane gallery">
        {filterBar}
        <ErrorState message={paged.error} onRetry={paged.reload} />
      </div>
    );
  if (paged.items.length === 0 && filters.mediaType !== "all")
    return (
      <div className="tabpane gallery">
        {filterBar}
        <EmptyState
          icon={<Icon name="image" size={26} />}
          title={noTypeTitle(filters.mediaType)}
          message="Try a different filter."
          action={{ label: "Clear filters", onClick: clearFilters }}
        />
      </div>
    );
  if (paged.items.length === 0)
    return (
      <EmptyState
        icon={<Icon name="image" size={26} />}
        title={T.emptyTitle}
        message={T.emptyMessage}
        action={{ label: "Upload photos", onClick: goUpload }}
      />
    );

  const allShownSelected = shown.length > 0 && shown.every((it) => selected.has(it.media_id));
  return (
    <div className="tabpane gallery" ref={paneRef}>
      {filterBar}
      <div className="tabpane-bar">
        <span className="tabpane-count">{countText(shown.length, paged.items.length, paged.hasMore, selected.size)}</span>
        <span className="tabpane-actions">
          {allShownSelected ? (
            <Button variant="ghost" size="sm" onClick={() => setSelected(new Set())}>
              Clear selection
            </Button>
          ) : (
            <Button
              variant="ghost"
              size="sm"
              disabled={shown.length === 0}
              onClick={() => setSelected(new Set(shown.map((it) => it.media_id)))}
            >
              Select all loaded ({shown.length})
            </Button>
          )}
          {app.galleryZipExportEnabled && (
            <Button size="sm" icon={<Icon name="download" size={15} />} onClick={() => setZipOpen(true)}>
              Download all
            </Button>
          )}
          <Button size="sm" icon={<Icon name="upload" size={15} />} onClick={goUpload}>
            Add photos
          </Button>
        </span>
      </div>
      {shown.length === 0 ? (
        <EmptyState
          icon={<Icon name="search" size={26} />}
          title={T.noMatchTitle}
          message={paged.hasMore ? T.noMatchMore : T.noMatchAll}
          action={{ label: "Clear filters", onClick: clearFilters }}
        />
      ) : (
        <MediaGrid
          items={shown}
          selected={selected}
          onSelectChange={setSelected}
          onOpen={setViewer}
          actionsFor={actionsFor}
          isDraggable={isDraggable}
          onTileDragStart={onDragOut}
        />
      )}
      <LoadSentinel paged={paged} sentinelRef={sentinelRef} />
      <SelectionBar count={selected.size} onClear={() => setSelected(new Set())} actions={barActions} />
      {viewer !== null && (
        <Lightbox items={shown} index={viewer} onIndex={onViewerIndex} onClose={closeViewer} actions={viewerActions} />
      )}
      {dialogs}
    </div>
  );
}
