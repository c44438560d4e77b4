// What clients picked from the gallery, one group per client. A selection belongs to one group at
// a time, so the bar never acts across clients by accident.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { albumSelectionsReceived } from "../../bridge/commands";
import { useAsync } from "../../hooks/useAsync";
import { Button, EmptyState, ErrorState, Icon, LoadingState } from "../../kit";
import { errorMessage, isAccessLost } from "../../lib/errors";
import { Lightbox, MediaGrid, SelectionBar, type LightboxAction, type MediaRecord } from "../../media";
import { useToast } from "../../shell/toast";
import { AddToAlbumDialog } from "./AddToAlbumDialog";
import { addedToast, typeCounts } from "./gallery";
import { plural, useFolderDownload } from "./review";
import type { EventTabProps } from "./TabPlaceholder";
import "./review.css";

export interface ClientSelection {
  attendee_id: number | string;
  name: string;
  count: number;
  items: MediaRecord[];
}

interface Received {
  people: number | null;
  groups: ClientSelection[];
}

function readReceived(reply: unknown): Received {
  const r = (reply ?? {}) as Record<string, unknown>;
  const groups = Array.isArray(r.selections)
    ? (r.selections as Record<string, unknown>[])
        .filter((g) => typeof g === "object" && g !== null)
        .map((g) => ({
          attendee_id: g.attendee_id as number | string,
          name: typeof g.name === "string" ? g.name : "",
          count: typeof g.count === "number" ? g.count : 0,
          items: Array.isArray(g.items) ? (g.items as MediaRecord[]) : [],
        }))
    : [];
  return { people: typeof r.people === "number" ? r.people : null, groups };
}

type GroupKey = string;
const keyOf = (g: ClientSelection): GroupKey => String(g.attendee_id);

export function SelectionsTab({ eventId }: Pick<EventTabProps, "eventId">) {
  const toast = useToast();
  const received = useAsync(() => albumSelectionsReceived(eventId).then(readReceived), [eventId]);
  const [expanded, setExpanded] = useState<ReadonlySet<GroupKey>>(() => new Set());
  const [owner, setOwner] = useState<GroupKey | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<number>>(() => new Set());
  const [viewer, setViewer] = useState<{ group: GroupKey; index: number } | null>(null);
  const [albumIds, setAlbumIds] = useState<number[] | null>(null);

  // A refresh that fails leaves the groups of the last answer up, and says so.
  const shown = received.data !== undefined;
  const hadData = useRef(shown);
  hadData.current = shown;
  useEffect(() => {
    if (received.error !== null && hadData.current) toast.notify("error", `Couldn't refresh selections: ${errorMessage(received.error)}`);
  }, [received.error, toast]);

  const groups = received.data?.groups ?? [];
  const byId = useMemo(() => {
    const m = new Map<number, MediaRecord>();
    for (const g of groups) for (const it of g.items) m.set(it.media_id, it);
    return m;
  }, [groups]);
  const { busy, download } = useFolderDownload(eventId, (id) => byId.get(id), errorMessage);

  const toggle = (k: GroupKey) =>
    setExpanded((old) => {
      const next = new Set(old);
      if (next.has(k)) next.delete(k);
      else next.add(k);
      return next;
    });
  const choose = (k: GroupKey, next: ReadonlySet<number>) => {
    setOwner(k);
    setSelected(next);
  };
  const clear = () => setSelected(new Set());
  const closeViewer = useCallback(() => setViewer(null), []);

  if (received.loading && received.data === undefined) return <LoadingState label="Loading selections…" />;
  if (received.error !== null && received.data === undefined) {
    if (isAccessLost(received.error))
      return (
        <EmptyState
          icon={<Icon name="lock" size={26} />}
          title="Only the event owner can see received selections"
          message="Ask the studio owner to share what the client picked."
        />
      );
    return <ErrorState message={received.error} onRetry={received.reload} />;
  }
  if (groups.length === 0)
    return (
      <EmptyState
        icon={<Icon name="heart" size={26} />}
        title="No selections yet"
        message="When a client picks their keepers from the gallery, their choices land here."
        action={{ label: "Refresh", onClick: received.reload }}
      />
    );

  const people = received.data?.people ?? groups.length;
  const picked = groups.reduce((n, g) => n + g.count, 0);
  const selectedIds = [...selected];
  const viewerGroup = viewer ? groups.find((g) => keyOf(g) === viewer.group) : undefined;
  const viewerActions = (item: MediaRecord): LightboxAction[] => [
    { key: "download", label: "Download", icon: <Icon name="download" />, onClick: () => void download([item.media_id]) },
    {
      key: "album",
      label: "Add to album",
      icon: <Icon name="album" />,
      onClick: () => {
        setViewer(null);
        setAlbumIds([item.media_id]);
      },
    },
  ];

  return (
    <div className="tabpane selections">
      <div className="tabpane-bar">
        <span className="tabpane-count">
          {people} {people === 1 ? "person" : "people"} · {picked} picked
          {selected.size > 0 && ` · ${selected.size} selected`}
        </span>
        <Button variant="ghost" size="sm" icon={<Icon name="refresh" size={15} />} loading={received.loading} onClick={received.reload}>
          Refresh
        </Button>
      </div>
      <div className="sel-groups">
        {groups.map((g) => {
          const k = keyOf(g);
          return (
            <SelectionGroup
              key={k}
              group={g}
              expanded={expanded.has(k)}
              onToggle={() => toggle(k)}
              onDownload={(ids) => void download(ids)}
              onAddToAlbum={setAlbumIds}
              onOpen={(index) => setViewer({ group: k, index })}
              selected={owner === k ? selected : EMPTY}
              onSelectChange={(next) => choose(k, next)}
              busy={busy}
            />
          );
        })}
      </div>
      <SelectionBar
        count={selected.size}
        onClear={clear}
        actions={[
          { label: "Download", icon: <Icon name="download" size={15} />, loading: busy, onClick: () => void download(selectedIds) },
          { label: "Add to album", icon: <Icon name="album" size={15} />, disabled: busy, onClick: () => setAlbumIds(selectedIds) },
        ]}
      />
      {viewer && viewerGroup && viewerGroup.items.length > 0 && (
        <Lightbox
          items={viewerGroup.items}
          index={Math.min(viewer.index, viewerGroup.items.length - 1)}
          onIndex={(index) => setViewer({ group: viewer.group, index })}
          onClose={closeViewer}
          actions={viewerActions}
        />
      )}
      <AddToAlbumDialog
        open={albumIds !== null}
        onClose={() => setAlbumIds(null)}
        eventId={eventId}
        mediaIds={albumIds ?? []}
        onAdded={(n) => {
          const chosen = typeCounts(albumIds ?? [], (id) => byId.get(id));
          clear();
          toast.notify("success", addedToast(n, chosen));
        }}
      />
    </div>
  );
}

const EMPTY: ReadonlySet<number> = new Set();

export interface SelectionGroupProps {
  group: ClientSelection;
  expanded: boolean;
  onToggle: () => void;
  onDownload: (ids: number[]) => void;
  onAddToAlbum: (ids: number[]) => void;
  onOpen: (index: number) => void;
  selected: ReadonlySet<number>;
  onSelectChange: (next: Set<number>) => void;
  busy: boolean;
}

export function SelectionGroup({ group, expanded, onToggle, onDownload, onAddToAlbum, onOpen, selected, onSelectChange, busy }: SelectionGroupProps) {
  const all = group.items.map((it) => it.media_id);
  const none = group.items.length === 0;
  return (
    <section className={"sel-group" + (expanded ? " sel-group-open" : "")}>
      <div className="sel-group-head">
        <button type="button" className="sel-group-toggle" aria-expanded={expanded} onClick={onToggle}>
          <span className="sel-chev">
            <Icon name="chevron-right" size={16} />
          </span>
          <span className="sel-group-name" title={group.name} dir="auto">
            {group.name}
          </span>
          <span className="sel-group-count">{plural(group.count, "photo")}</span>
        </button>
        <span className="tabpane-actions">
          <Button variant="ghost" size="sm" icon={<Icon name="download" size={15} />} disabled={busy || none} onClick={() => onDownload(all)}>
            Download all
          </Button>
          <Button variant="ghost" size="sm" icon={<Icon name="album" size={15} />} disabled={busy || none} onClick={() => onAddToAlbum(all)}>
            Add to album…
          </Button>
        </span>
      </div>
      {expanded && (
        <div className="sel-group-body">
          <MediaGrid
            items={group.items}
            selected={selected}
            onSelectChange={onSelectChange}
            onOpen={onOpen}
            actionsFor={(_item, ids) => [
              { label: `Download ${ids.length}`, onClick: () => onDownload(ids) },
              { label: `Add ${ids.length} to album…`, onClick: () => onAddToAlbum(ids) },
            ]}
          />
        </div>
      )}
    </section>
  );
}
