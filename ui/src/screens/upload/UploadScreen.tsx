// Where an offload starts: pick the event (and a collection), add folders or files, review the
// batch with what the platform already holds, start, and watch the background queue below.
import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { albumCreate, albumsList, eventStats, stagedSetAlbum } from "../../bridge/commands";
import { onImportDone } from "../../bridge/events";
import { dialogOpen, dialogPaths } from "../../bridge/plugins";
import type { StagedRow } from "../../bridge/types";
import { useAsync } from "../../hooks/useAsync";
import { useFileDrop } from "../../hooks/useFileDrop";
import { Button, Card, EmptyState, Icon, Select, cx } from "../../kit";
import { errorText } from "../../lib/errors";
import { focusMoved } from "../../lib/focusRing";
import { formatCount } from "../../lib/format";
import { getPref } from "../../lib/prefs";
import { useAppData } from "../../shell/appData";
import { useToast } from "../../shell/toast";
import { AutoImportPanel } from "../events/AutoImportPanel";
import { CreateEventDialog } from "../events/CreateEventDialog";
import { AlbumOptions, EventOptions } from "../events/options";
import { NewCollectionDialog } from "./NewCollectionDialog";
import { LocalViewer, type LocalEntry } from "./previews/LocalViewer";
import { RowThumb } from "./previews/RowThumb";
import { isPreviewable } from "./previews/localPreview";
import { UploadQueueView } from "./queue/UploadQueueView";
import { isVideoExt, type JobDto } from "./queue/queueRules";
import { StagedFileRow } from "./StagedFileRow";
import {
  MAX_LISTED_ROWS,
  albumsOf,
  batchLine,
  batchSummary,
  batchTitle,
  eventMediaCount,
  isViewableStaged,
  preselect,
  s,
  startLabel,
  targetText,
  uploadableEvents,
  type Album,
} from "./uploadRules";
import { useStagedBatch } from "./useStagedBatch";
import "./upload.css";

const NEW_COLLECTION = "__new__";
const STATS_EVERY_MS = 2000;

export interface UploadScreenProps {
  initialEventId?: string;
}

interface ViewerState {
  photos: LocalEntry[];
  index: number;
}

export function UploadScreen({ initialEventId }: UploadScreenProps) {
  const { events, eventsLoading, reloadEvents, insights, resumedCount } = useAppData();
  const { notify } = useToast();

  const uploadable = useMemo(() => uploadableEvents(events), [events]);
  const [eventId, setEventId] = useState<string>(initialEventId ?? "");
  useEffect(() => {
    const next = preselect(uploadable, eventId, initialEventId, getPref("defaultEventId"));
    if (next !== null && next !== eventId) setEventId(next);
  }, [uploadable, eventId, initialEventId]);
  const eventName = events.find((e) => e.id === eventId)?.name ?? "";
  const noAccess = !eventsLoading && uploadable.length === 0;
  const [createOpen, setCreateOpen] = useState(false);
  const onCreated = useCallback(
    (id: string) => {
      setCreateOpen(false);
      reloadEvents();
      setEventId(id);
    },
    [reloadEvents],
  );

  // Collections of the selected event.
  const albums = useAsync<Album[]>(() => (eventId ? albumsList(eventId).then(albumsOf) : Promise.resolve([])), [eventId]);
  const albumList = albums.data ?? [];
  const [albumId, setAlbumId] = useState<number | null>(null);
  const albumName = albumId === null ? null : (albumList.find((a) => a.id === albumId)?.name ?? null);

  const batch = useStagedBatch({ eventId, eventName, albumId, albumName }, notify, setAlbumId);
  const summary = useMemo(() => batchSummary(batch.rows), [batch.rows]);

  // Picking: a native dialog is open, or the selection it gave is still being added.
  const [picking, setPicking] = useState(false);
  const pickingRef = useRef(false);
  const scanningRef = useRef(false);
  scanningRef.current = batch.scanning;

  // The batch card takes the drop zone's place, and with it the button that had the focus: the
  // focus goes to the card's heading.
  const stageTitle = useRef<HTMLHeadingElement>(null);
  const focusBatch = useRef(false);
  const hasRows = batch.rows.length > 0;
  useLayoutEffect(() => {
    if (!hasRows || !focusBatch.current) return;
    focusBatch.current = false;
    const active = document.activeElement;
    if ((active === null || active === document.body) && stageTitle.current) focusMoved(stageTitle.current);
  }, [hasRows]);

  const pick = useCallback(
    (directory: boolean) => {
      if (!eventId || pickingRef.current || scanningRef.current) return;
      pickingRef.current = true;
      setPicking(true);
      focusBatch.current = false;
      dialogOpen({ directory, multiple: true })
        .then(
          async (answer) => {
            const paths = dialogPaths(answer);
            focusBatch.current = paths.length > 0;
            if (paths.length > 0) await batch.addSelection(paths);
          },
          (e) => notify("error", `Couldn't open picker: ${errorText(e)}`),
        )
        .finally(() => {
          pickingRef.current = false;
          setPicking(false);
        });
    },
    [eventId, batch, notify],
  );

  const dragging = useFileDrop((paths) => void batch.addSelection(paths));

  // "Already in this event": asked when the event is shown and after every import.
  const [mediaCount, setMediaCount] = useState<number | null>(null);
  const statsFor = useRef(eventId);
  statsFor.current = eventId;
  const askStats = useCallback(() => {
    const id = statsFor.current;
    if (!id) return;
    eventStats(id).then(
      (st) => statsFor.current === id && setMediaCount(eventMediaCount(st)),
      () => statsFor.current === id && setMediaCount(null),
    );
  }, []);
  useEffect(() => {
    setMediaCount(null);
    askStats();
  }, [eventId, askStats]);
  // The import is done long before its files are on the platform: the count is asked again as the
  // event's uploads complete, at most once per STATS_EVERY_MS, so it does not keep what the
  // platform held when the upload started.
  const landed = insights.byEvent[eventId]?.completed ?? 0;
  const landedSeen = useRef({ eventId, landed });
  const statsTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    const seen = landedSeen.current;
    landedSeen.current = { eventId, landed };
    if (seen.eventId !== eventId || seen.landed === landed || statsTimer.current !== undefined) return;
    statsTimer.current = setTimeout(() => {
      statsTimer.current = undefined;
      askStats();
    }, STATS_EVERY_MS);
  }, [eventId, landed, askStats]);
  useEffect(
    () => () => {
      clearTimeout(statsTimer.current);
      statsTimer.current = undefined;
    },
    [eventId],
  );
  useEffect(() => {
    let live = true;
    let off: (() => void) | undefined;
    onImportDone(() => live && askStats()).then(
      (stop) => (live ? (off = stop) : stop()),
      () => {},
    );
    return () => {
      live = false;
      off?.();
    };
  }, [askStats]);

  // Collection choice and creation.
  const [newOpen, setNewOpen] = useState(false);
  const [newName, setNewName] = useState("");
  const [creating, setCreating] = useState(false);
  const chooseAlbum = (value: string) => {
    if (value === NEW_COLLECTION) {
      setNewOpen(true);
      return;
    }
    if (!eventId) return;
    const album = value === "" ? null : (albumList.find((a) => String(a.id) === value) ?? null);
    setAlbumId(album ? album.id : null);
    stagedSetAlbum(eventId, album ? album.id : null, album ? album.name : null).catch(() => {});
  };
  const createCollection = () => {
    const name = newName.trim();
    if (!name || !eventId || creating) return;
    const id = eventId;
    setCreating(true);
    albumCreate<{ id?: unknown; name?: unknown }>(id, name)
      .then(
        (reply) => {
          const created: Album = {
            id: Number(reply?.id),
            name: typeof reply?.name === "string" ? reply.name : name,
          };
          if (Number.isFinite(created.id)) {
            albums.setData((prev) => [...(prev ?? []).filter((a) => a.id !== created.id), created]);
            setAlbumId(created.id);
            stagedSetAlbum(id, created.id, created.name).catch(() => {});
          }
          setNewOpen(false);
          setNewName("");
          albums.reload();
          notify("success", `Collection “${created.name}” created.`);
        },
        (e) => notify("error", `Couldn't create collection: ${errorText(e)}`),
      )
      .finally(() => setCreating(false));
  };

  // The local viewer over the list that was clicked.
  const [viewer, setViewer] = useState<ViewerState | null>(null);
  const rowsRef = useRef(batch.rows);
  rowsRef.current = batch.rows;
  const viewStaged = useCallback((row: StagedRow) => {
    const photos: LocalEntry[] = rowsRef.current.filter(isViewableStaged).map((r) => ({
      path: r.path,
      name: r.name,
      size: r.size_bytes,
      mediaType: r.media_type === "video" ? "video" : "photo",
    }));
    const index = photos.findIndex((p) => p.path === row.path);
    if (index >= 0) setViewer({ photos, index });
  }, []);
  const queueThumb = useCallback((job: JobDto, listed: () => readonly JobDto[]) => {
    const open = () => {
      const photos: LocalEntry[] = listed()
        .filter((j) => isVideoExt(j.ext) || isPreviewable(j.abs_path))
        .map((j) => ({ path: j.abs_path, name: j.filename, size: j.size_bytes, mediaType: isVideoExt(j.ext) ? "video" : "photo" }));
      const index = photos.findIndex((p) => p.path === job.abs_path);
      if (index >= 0) setViewer({ photos, index });
    };
    return <RowThumb path={job.abs_path} name={job.filename} video={isVideoExt(job.ext)} onOpen={open} />;
  }, []);
  const closeViewer = useCallback(() => setViewer(null), []);
  const viewerIndex = useCallback((index: number) => setViewer((v) => (v ? { ...v, index } : v)), []);

  const target = eventId ? targetText(eventName, albumName) : "";
  const listed = batch.rows.slice(0, MAX_LISTED_ROWS);
  const rest = batch.rows.length - listed.length;
  const allDupes = summary.rows > 0 && summary.duplicates === summary.rows;

  const zoneId = useId();

  return (
    <div className="page page-wide up2">
      <header className="page-head">
        <div>
          <h1 className="page-title">Upload</h1>
          <p className="page-sub">Pick an event, then drop a shoot onto it. Uploads stream in the background and survive restarts.</p>
        </div>
        {!noAccess && (
          <div className="page-actions up2-actions">
            <Select
              className="up2-event-select"
              aria-label="Target event"
              value={eventsLoading && !eventId ? "" : eventId}
              disabled={eventsLoading}
              onChange={(e) => setEventId(e.target.value)}
            >
              {eventsLoading && <option value="">Loading events…</option>}
              {!uploadable.some((e) => e.id === eventId) && eventId && !eventsLoading && (
                <option value={eventId} dir="auto">
                  {eventName || eventId}
                </option>
              )}
              <EventOptions events={uploadable} />
            </Select>
            {eventId && (
              <Select
                className="up2-album-select"
                aria-label="Target collection"
                value={albumId === null ? "" : String(albumId)}
                disabled={albums.loading}
                onChange={(e) => chooseAlbum(e.target.value)}
              >
                <option value="">Whole event</option>
                {albumId !== null && !albumList.some((a) => a.id === albumId) && <option value={String(albumId)}>…</option>}
                <AlbumOptions albums={albumList} />
                <option value={NEW_COLLECTION}>+ New collection…</option>
              </Select>
            )}
            <Button variant="ghost" icon={<Icon name="refresh" size={15} />} disabled={eventsLoading} onClick={reloadEvents}>
              Refresh
            </Button>
          </div>
        )}
      </header>

      {noAccess ? (
        <EmptyState
          className="up2-noaccess"
          icon={<Icon name="upload" size={26} />}
          title="You don't have upload access to any event"
          message="Uploading is available to an event's owner, editors, and managers. Ask an event owner to add you as an editor, or create your own event to start uploading."
          action={{ label: "Create event", onClick: () => setCreateOpen(true) }}
        />
      ) : (
        <>
          {batch.rows.length > 0 && (
            <Card className="stage-card">
              <div className="stage-head">
                <div className="stage-text">
                  <h2 className="stage-title" ref={stageTitle} tabIndex={-1}>
                    {batchTitle(summary)}
                    {summary.duplicates > 0 && (
                      <span className="stage-dupes">{` · ${formatCount(summary.duplicates)} duplicate${s(summary.duplicates)}`}</span>
                    )}
                    {target && (
                      <>
                        {" for "}
                        <span className="stage-target" dir="auto">{`“${target}”`}</span>
                      </>
                    )}
                  </h2>
                  <p className="stage-sub">{batchLine(summary)}</p>
                </div>
                <div className="stage-actions">
                  <Button
                    variant="ghost"
                    icon={<Icon name="folder" size={15} />}
                    disabled={picking || batch.scanning || batch.starting}
                    onClick={() => pick(true)}
                  >
                    Add more
                  </Button>
                  <Button variant="ghost" icon={<Icon name="trash" size={15} />} disabled={batch.starting} onClick={batch.clear}>
                    Clear
                  </Button>
                  <Button
                    variant="accent"
                    icon={<Icon name="upload" size={15} />}
                    loading={batch.starting}
                    disabled={batch.starting || batch.scanning || allDupes}
                    onClick={batch.start}
                  >
                    {startLabel(summary)}
                  </Button>
                </div>
              </div>
              <ul className="stage-list up2-rows">
                {listed.map((row) => (
                  <StagedFileRow key={row.path} row={row} starting={batch.starting} onRemove={batch.remove} onView={viewStaged} />
                ))}
              </ul>
              {rest > 0 && <p className="up2-rows-more">{`+${formatCount(rest)} more staged`}</p>}
            </Card>
          )}

          {batch.rows.length === 0 && (
            <div className={cx("up2-drop", dragging && "drag", !eventId && "disabled", batch.scanning && "busy")}>
              {/* The zone's own button covers it; its two buttons stand beside it, above it. */}
              <button
                type="button"
                className="up2-drop-hit"
                aria-labelledby={`${zoneId}-title`}
                aria-describedby={`${zoneId}-sub`}
                aria-disabled={!eventId || undefined}
                onClick={() => pick(true)}
              />
              <span className="up2-drop-icon" aria-hidden="true">
                <Icon name="upload" size={24} />
              </span>
              <span className="up2-drop-title" id={`${zoneId}-title`}>
                {batch.scanning ? "Scanning your selection…" : target ? `Drop a shoot onto “${target}”` : "Pick a target event first"}
              </span>
              <span className="up2-drop-sub" id={`${zoneId}-sub`}>
                {"JPG · PNG · MP4 · MOV · RAW — drag a folder here, or choose below. You'll review the count & size before anything uploads."}
                {eventId && mediaCount !== null && ` · ${formatCount(mediaCount)} already in this event`}
              </span>
              <span className="up2-drop-buttons">
                <Button
                  variant="accent"
                  icon={<Icon name="folder" size={15} />}
                  loading={picking}
                  disabled={!eventId || picking}
                  onClick={() => pick(true)}
                >
                  Choose folder
                </Button>
                <Button variant="secondary" icon={<Icon name="image" size={15} />} disabled={!eventId || picking} onClick={() => pick(false)}>
                  Choose files
                </Button>
              </span>
            </div>
          )}

          <div className="up2-panel">
            <AutoImportPanel />
          </div>

          <UploadQueueView
            snapshot={insights}
            eventId={eventId || null}
            eventName={eventName}
            onSelectEvent={(id) => setEventId(id)}
            resumedCount={resumedCount}
            batchEmpty={batch.rows.length === 0}
            thumbnail={queueThumb}
          />
        </>
      )}

      <NewCollectionDialog
        open={newOpen}
        eventName={eventName}
        name={newName}
        creating={creating}
        onName={setNewName}
        onCreate={createCollection}
        onClose={() => setNewOpen(false)}
      />
      <CreateEventDialog open={createOpen} onClose={() => setCreateOpen(false)} onCreated={onCreated} />
      {viewer && <LocalViewer photos={viewer.photos} index={viewer.index} onIndex={viewerIndex} onClose={closeViewer} />}
    </div>
  );
}
