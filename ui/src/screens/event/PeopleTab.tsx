// Faces grouped into persons, and the photos of one person. While the platform is still grouping,
// the list is asked again in the background and refreshed in place.
import { useCallback, useEffect, useRef, useState } from "react";
import { clusterPhotos, clustersList, clustersRebuild } from "../../bridge/commands";
import { useAsync } from "../../hooks/useAsync";
import { useInfiniteScroll } from "../../hooks/useInfiniteScroll";
import { useLatest } from "../../hooks/useLatest";
import { usePagedList } from "../../hooks/usePagedList";
import { Button, EmptyState, ErrorState, Icon, LoadingState } from "../../kit";
import { errorText } from "../../lib/errors";
import { formatCount } from "../../lib/format";
import { pictureUrl } from "../../lib/pictures";
import { Lightbox, LoadSentinel, MediaGrid, SelectionBar, type LightboxAction, type MediaRecord } from "../../media";
import { useToast } from "../../shell/toast";
import { itemsOf, useFolderDownload } from "./review";
import type { EventTabProps } from "./TabPlaceholder";
import "./review.css";
import { releaseOnUnmount } from "../../media/releasePicture";

export interface Person {
  person_id: number;
  crop_url?: string | null;
  photo_count?: number;
}

interface Clusters {
  status: string;
  people: Person[];
}

// The first poll comes 3 s after an answer that says "building"; each later one waits half as
// long again, up to 30 s, and after 20 rounds the tab stops asking (the bar's Rebuild, or coming
// back to the tab, asks afresh).
export const POLL_FIRST_MS = 3000;
export const POLL_GROWTH = 1.5;
export const POLL_MAX_MS = 30_000;
export const POLL_ROUNDS = 20;

export const pollDelay = (round: number): number => Math.min(POLL_MAX_MS, POLL_FIRST_MS * POLL_GROWTH ** round);

function readClusters(reply: unknown): Clusters {
  const r = (reply ?? {}) as Record<string, unknown>;
  const people = Array.isArray(r.people)
    ? (r.people as unknown[]).filter((p): p is Person => typeof p === "object" && p !== null && "person_id" in p)
    : [];
  return { status: typeof r.status === "string" ? r.status : "", people };
}

const count = (n: unknown) => formatCount(typeof n === "number" ? n : 0);

export const STOPPED_TEXT =
  "The face clusters are still computing. This has stopped refreshing automatically — refresh to check again.";

function RefreshButton({ loading, onClick }: { loading: boolean; onClick: () => void }) {
  return (
    <Button variant="ghost" size="sm" icon={<Icon name="refresh" size={15} />} loading={loading} onClick={onClick}>
      Refresh
    </Button>
  );
}

export function PeopleTab({ eventId }: Pick<EventTabProps, "eventId">) {
  const toast = useToast();
  const list = useAsync(() => clustersList(eventId).then(readClusters), [eventId]);
  const [person, setPerson] = useState<Person | null>(null);
  const [rebuilding, setRebuilding] = useState(false);
  // Bumped by a rebuild or a refresh by hand: the poll starts its rounds again.
  const [pollRun, setPollRun] = useState(0);
  // The poll used up its rounds while the platform was still grouping: the tab says so.
  const [pollEnded, setPollEnded] = useState(false);
  const listRef = useLatest(list);

  const building = list.data?.status === "building";
  useEffect(() => {
    setPollEnded(false);
    if (!building) return;
    let round = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let live = true;
    const next = () => {
      if (round >= POLL_ROUNDS) {
        setPollEnded(true);
        return;
      }
      timer = setTimeout(() => {
        round++;
        clustersList(eventId)
          .then(readClusters)
          .then(
            (fresh) => {
              if (!live) return;
              listRef.current.setData(fresh);
              if (fresh.status === "building") next();
            },
            () => {
              // A missed round keeps what is shown; the next one asks again.
              if (live) next();
            },
          );
      }, pollDelay(round));
    };
    next();
    return () => {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [building, eventId, pollRun]);

  const rebuild = async () => {
    setRebuilding(true);
    try {
      await clustersRebuild(eventId);
      toast.notify("info", "Rebuilding people — this can take a moment.");
      const fresh = readClusters(await clustersList(eventId));
      listRef.current.setData(fresh);
      setPollRun((n) => n + 1);
    } catch (e) {
      toast.notify("error", `Rebuild failed: ${errorText(e)}`);
    } finally {
      setRebuilding(false);
    }
  };

  const refresh = () => {
    list.reload();
    setPollRun((n) => n + 1);
  };

  const back = useCallback(() => setPerson(null), []);

  if (person) return <PersonView eventId={eventId} person={person} onBack={back} />;
  if (list.loading && list.data === undefined) return <LoadingState label="Loading people…" />;
  if (list.error !== null && list.data === undefined) return <ErrorState message={list.error} onRetry={list.reload} />;
  const data = list.data;
  if (!data || data.status === "empty" || data.people.length === 0)
    return (
      <EmptyState
        icon={<Icon name="faces" size={26} />}
        title={building ? "Grouping faces…" : "No people yet"}
        message={
          !building
            ? "People appear once photos are uploaded and indexed."
            : pollEnded
              ? STOPPED_TEXT
              : "The face clusters are still computing. This refreshes automatically."
        }
        action={{ label: "Rebuild people", onClick: () => void rebuild() }}
      >
        {building && pollEnded && <RefreshButton loading={list.loading} onClick={refresh} />}
      </EmptyState>
    );

  const n = data.people.length;
  return (
    <div className="tabpane people">
      <div className="tabpane-bar">
        <span className="tabpane-count">
          {n} {n === 1 ? "person" : "people"}
          {building && " · still grouping…"}
        </span>
        {building && pollEnded && <RefreshButton loading={list.loading} onClick={refresh} />}
        <Button variant="ghost" size="sm" icon={<Icon name="refresh" size={15} />} loading={rebuilding} onClick={() => void rebuild()}>
          Rebuild
        </Button>
      </div>
      <div className="people-grid">
        {data.people.map((p) => (
          <button
            key={p.person_id}
            type="button"
            className="person"
            onClick={() => setPerson(p)}
            aria-label={`Person #${p.person_id} · ${count(p.photo_count)} photos`}
          >
            <span className="person-face">
              {pictureUrl(p.crop_url) ? (
                <img ref={releaseOnUnmount} src={pictureUrl(p.crop_url)} alt="" loading="lazy" draggable={false} />
              ) : (
                <Icon name="user" size={28} />
              )}
            </span>
            <span className="person-count">{count(p.photo_count)}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

export interface PersonViewProps {
  eventId: string;
  person: Person;
  onBack: () => void;
}

export function PersonView({ eventId, person, onBack }: PersonViewProps) {
  const [selected, setSelected] = useState<ReadonlySet<number>>(() => new Set());
  const [viewer, setViewer] = useState<number | null>(null);
  const paged = usePagedList<MediaRecord>(
    (limit, offset) => clusterPhotos(eventId, person.person_id, limit, offset).then(itemsOf),
    [eventId, person.person_id],
  );
  const sentinelRef = useInfiniteScroll(paged.loadMore, paged.hasMore && !paged.loading);
  const byId = useRef(new Map<number, MediaRecord>());
  byId.current = new Map(paged.items.map((it) => [it.media_id, it]));
  const { busy, download } = useFolderDownload(eventId, (id) => byId.current.get(id), errorText);
  const closeViewer = useCallback(() => setViewer(null), []);

  const viewerActions = (item: MediaRecord): LightboxAction[] => [
    { key: "download", label: "Download", icon: <Icon name="download" />, onClick: () => void download([item.media_id]) },
  ];

  let body;
  if (paged.loading) body = <LoadingState label="Loading photos…" />;
  else if (paged.error !== null) body = <ErrorState message={paged.error} onRetry={paged.reload} />;
  else
    body = (
      <>
        <MediaGrid
          items={paged.items}
          selected={selected}
          onSelectChange={setSelected}
          onOpen={setViewer}
          actionsFor={(_item, ids) => [{ label: `Download ${ids.length}`, onClick: () => void download(ids) }]}
        />
        <LoadSentinel paged={paged} sentinelRef={sentinelRef} />
        <SelectionBar
          count={selected.size}
          onClear={() => setSelected(new Set())}
          actions={[
            { label: "Download", icon: <Icon name="download" size={15} />, loading: busy, onClick: () => void download([...selected]) },
          ]}
        />
        {viewer !== null && viewer < paged.items.length && (
          <Lightbox items={paged.items} index={viewer} onIndex={setViewer} onClose={closeViewer} actions={viewerActions} />
        )}
      </>
    );

  return (
    <div className="tabpane person-view">
      <div className="tabpane-bar">
        <span className="tabpane-actions">
          <Button variant="ghost" size="sm" icon={<Icon name="arrow-left" size={15} />} onClick={onBack}>
            All people
          </Button>
          <span className="tabpane-count">
            Person #{person.person_id} · {count(person.photo_count)} photos
          </span>
        </span>
      </div>
      {body}
    </div>
  );
}
