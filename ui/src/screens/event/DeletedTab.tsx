// The event's trash: what was deleted, and a way back for any of it.
import { useCallback, useState } from "react";
import { batchRestore, deletedList } from "../../bridge/commands";
import { useInfiniteScroll } from "../../hooks/useInfiniteScroll";
import { useMounted } from "../../hooks/useMounted";
import { usePagedList } from "../../hooks/usePagedList";
import { EmptyState, ErrorState, Icon, LoadingState } from "../../kit";
import { errorText, isAccessLost } from "../../lib/errors";
import { Lightbox, LoadSentinel, MediaGrid, SelectionBar, type LightboxAction, type MediaRecord } from "../../media";
import { useAppData } from "../../shell/appData";
import { useToast } from "../../shell/toast";
import { itemsOf } from "./review";
import type { EventTabProps } from "./TabPlaceholder";

export function DeletedTab({ eventId }: Pick<EventTabProps, "eventId">) {
  const toast = useToast();
  const { libraryChanged } = useAppData();
  const [selected, setSelected] = useState<ReadonlySet<number>>(() => new Set());
  const [viewer, setViewer] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const mounted = useMounted();

  const paged = usePagedList<MediaRecord>((limit, offset) => deletedList(eventId, limit, offset).then(itemsOf), [eventId]);
  const sentinelRef = useInfiniteScroll(paged.loadMore, paged.hasMore && !paged.loading);

  const restore = async (ids: number[]) => {
    if (ids.length === 0) return;
    setBusy(true);
    try {
      await batchRestore(eventId, ids);
      if (!mounted.current) return;
      paged.removeIds(ids);
      setSelected(new Set());
      setViewer(null);
      toast.notify("success", `Restored ${ids.length} — back in the gallery.`);
    } catch (e) {
      if (!mounted.current) return;
      toast.notify("error", `Restore failed: ${errorText(e)}`);
      // Restores go out in batches and stop at the first failure: part may be back already.
      setSelected(new Set());
      setViewer(null);
      paged.reload();
    } finally {
      // Done or in part: the library's figures follow.
      libraryChanged();
      if (mounted.current) setBusy(false);
    }
  };

  const closeViewer = useCallback(() => setViewer(null), []);
  const viewerActions = (item: MediaRecord): LightboxAction[] => [
    { key: "restore", label: "Restore", icon: <Icon name="undo" />, onClick: () => void restore([item.media_id]) },
  ];

  if (paged.loading) return <LoadingState label="Loading deleted…" />;
  if (paged.error !== null) {
    if (isAccessLost(paged.error))
      return (
        <EmptyState
          icon={<Icon name="lock" size={26} />}
          title="Deleted photos are manager-only"
          message="Only the event's owner and managers can see or restore deleted photos."
        />
      );
    return <ErrorState message={paged.error} onRetry={paged.reload} />;
  }
  if (paged.items.length === 0)
    return (
      <EmptyState
        icon={<Icon name="trash" size={26} />}
        title="Nothing deleted"
        message="Deleted photos land here and can be restored anytime."
      />
    );

  const selectedIds = [...selected];
  return (
    <div className="tabpane deleted">
      <div className="tabpane-bar">
        <span className="tabpane-count">
          {paged.items.length} deleted <span className="muted">· select photos to restore, or open one to restore it</span>
        </span>
      </div>
      <MediaGrid
        items={paged.items}
        selected={selected}
        onSelectChange={setSelected}
        onOpen={setViewer}
        actionsFor={(_item, ids) => [{ label: `Restore ${ids.length}`, onClick: () => void restore(ids) }]}
      />
      <LoadSentinel paged={paged} sentinelRef={sentinelRef} />
      <SelectionBar
        count={selected.size}
        onClear={() => setSelected(new Set())}
        actions={[
          {
            label: "Restore",
            variant: "primary",
            icon: <Icon name="undo" size={15} />,
            loading: busy,
            onClick: () => void restore(selectedIds),
          },
        ]}
      />
      {viewer !== null && viewer < paged.items.length && (
        <Lightbox items={paged.items} index={viewer} onIndex={setViewer} onClose={closeViewer} actions={viewerActions} />
      )}
    </div>
  );
}
