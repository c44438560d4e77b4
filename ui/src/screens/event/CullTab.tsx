// A keyboard pass over the AI's quality scores: the weakest shots first, bursts together, and the
// rejects moved to the trash in one go. Verdicts live in the shell's draft store, so they survive
// a switch to another tab or screen.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { batchDelete, galleryList } from "../../bridge/commands";
import { useLatest } from "../../hooks/useLatest";
import { useMounted } from "../../hooks/useMounted";
import { Button, Chip, EmptyState, ErrorState, Icon, Modal, Skeleton, useModalOpen } from "../../kit";
import {
  CULL_KIND_LABELS,
  CULL_KIND_TONES,
  CULL_TEXTS as T,
  applyButtonText,
  applyConfirmText,
  applyCullKey,
  applyFailedToast,
  clusterMembers,
  clusterPanelTitle,
  cullEntryTooltip,
  cullKeyAction,
  cullKeyPreventsDefault,
  cullOrder,
  cullPositionOf,
  cullTally,
  cullThumbLabel,
  cullVerdict,
  formatQualityScore,
  hasScored,
  isClusterStart,
  loadCullItems,
  positionText,
  rejectedIds,
  removeButtonText,
  removedToast,
  stripScrollTarget,
  stripWindow,
  withoutRemoved,
  type CullEntry,
  type CullStep,
  type CullVerdicts,
} from "../../lib/cull";
import { isEditableTarget } from "../../lib/dom";
import { errorText } from "../../lib/errors";
import { formatCount } from "../../lib/format";
import { getPref } from "../../lib/prefs";
import { isVideoMedia, mediaDisplayName, mediaPreviewUrl, mediaThumbUrl, type MediaRecord } from "../../media";
import { useAppData } from "../../shell/appData";
import { useNav } from "../../shell/nav";
import { useToast } from "../../shell/toast";
import type { EventTabProps } from "./TabPlaceholder";
import "./cull.css";
import { releaseOnUnmount } from "../../media/releasePicture";

type Entry = CullEntry<MediaRecord>;

const itemsOf = (reply: unknown): MediaRecord[] => {
  const items = (reply as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? (items as MediaRecord[]) : [];
};

const readDraft = (draft: unknown): CullVerdicts =>
  draft && typeof draft === "object" ? (draft as CullVerdicts) : {};

interface Loaded {
  items: MediaRecord[];
  atCeiling: boolean;
}

export function CullTab({ eventId, eventName }: EventTabProps) {
  const app = useAppData();
  const nav = useNav();
  const toast = useToast();
  const modalOpen = useModalOpen();

  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [runs, setRuns] = useState(0);
  const [verdicts, setVerdicts] = useState<CullVerdicts>(() => readDraft(app.getCullDraft(eventId)));
  const [position, setPosition] = useState(0);
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);

  const mounted = useMounted();

  const appRef = useLatest(app);
  const reload = useCallback(() => setRuns((n) => n + 1), []);

  useEffect(() => {
    let current = true;
    setLoaded(null);
    setProgress(0);
    setError(null);
    loadCullItems(
      (offset, limit) => galleryList(eventId, limit, offset, { mediaType: null }).then(itemsOf),
      (n) => current && setProgress(n),
    ).then(
      (result) => {
        if (!current) return;
        setLoaded(result);
        setVerdicts(readDraft(appRef.current.getCullDraft(eventId)));
        setPosition(0);
      },
      (e: unknown) => {
        if (current) setError(errorText(e));
      },
    );
    return () => {
      current = false;
    };
  }, [eventId, runs]);

  const entries = useMemo<Entry[]>(() => (loaded ? cullOrder(loaded.items) : []), [loaded]);
  const tally = useMemo(() => cullTally(entries, verdicts), [entries, verdicts]);
  const current = entries[position];

  // The keys and buttons act on the newest state, not the one of the render that bound them.
  const cursor = useLatest({ entries, position, verdicts });

  const commit = useCallback(
    (step: CullStep) => {
      if (step.refused) {
        toast.notify("info", step.refused);
        return;
      }
      if (step.verdicts !== cursor.current.verdicts) {
        cursor.current = { ...cursor.current, verdicts: step.verdicts, position: step.position };
        appRef.current.setCullDraft(eventId, step.verdicts);
        setVerdicts(step.verdicts);
      } else {
        cursor.current = { ...cursor.current, position: step.position };
      }
      setPosition(step.position);
    },
    [eventId, toast],
  );

  const act = useCallback(
    (action: "next" | "previous" | "keep" | "reject" | "toggle") => commit(applyCullKey(cursor.current, action)),
    [commit],
  );

  const jump = useCallback(
    (mediaId: number) => {
      const at = cullPositionOf(cursor.current.entries, mediaId);
      if (at >= 0) commit({ verdicts: cursor.current.verdicts, position: at });
    },
    [commit],
  );
  const jumpTo = useCallback((index: number) => commit({ verdicts: cursor.current.verdicts, position: index }), [commit]);

  const reviewing = loaded !== null && entries.length > 0 && hasScored(entries);
  const root = useRef<HTMLDivElement | null>(null);
  // Opened from the tab row, the focus would stay on the tab, whose arrow keys switch tabs: the
  // review takes it, so the first arrow moves through the photos.
  useEffect(() => {
    if (reviewing && document.activeElement?.getAttribute("role") === "tab") root.current?.focus({ preventScroll: true });
  }, [reviewing]);
  // Bound as the review is drawn, so no key pressed once it shows is missed.
  useLayoutEffect(() => {
    if (!reviewing || modalOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (isEditableTarget(e.target) || e.target instanceof HTMLVideoElement) return;
      if (e.target instanceof Element && e.target.closest("[role=tablist]")) return;
      const action = cullKeyAction(e.key);
      if (!action) return;
      if (cullKeyPreventsDefault(action)) e.preventDefault();
      act(action);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [reviewing, modalOpen, act]);

  // ---- apply ----

  const apply = async () => {
    setConfirming(false);
    const ids = rejectedIds(cursor.current.entries, cursor.current.verdicts);
    if (ids.length === 0) {
      toast.notify("info", T.nothingToRemove);
      return;
    }
    setBusy(true);
    try {
      await batchDelete(eventId, ids, true);
      if (!mounted.current) return;
      const rest = withoutRemoved(loaded?.items ?? [], cursor.current.verdicts, ids);
      appRef.current.setCullDraft(eventId, rest.verdicts);
      setLoaded((l) => (l ? { ...l, items: rest.items } : l));
      setVerdicts(rest.verdicts);
      setPosition(0);
      toast.notify("success", removedToast(ids.length));
    } catch (e) {
      if (!mounted.current) return;
      toast.notify("error", applyFailedToast(errorText(e)));
      // Deletes go out in batches and stop at the first failure: some photos may be in the
      // trash already. Loading again shows what is left; the draft keeps its verdicts.
      reload();
    } finally {
      // Done or in part: the library's figures follow.
      appRef.current.libraryChanged();
      if (mounted.current) setBusy(false);
    }
  };

  const startApply = () => {
    if (rejectedIds(cursor.current.entries, cursor.current.verdicts).length === 0) {
      toast.notify("info", T.nothingToRemove);
      return;
    }
    if (getPref("confirmDelete")) setConfirming(true);
    else void apply();
  };

  // ---- rendering ----

  if (error !== null)
    return (
      <div className="tabpane cull">
        <ErrorState message={error} onRetry={reload} />
      </div>
    );
  if (loaded === null) return <CullLoading loaded={progress} />;
  if (entries.length === 0)
    return (
      <div className="tabpane cull">
        <EmptyState
          icon={<Icon name="images" size={26} />}
          title="Nothing to review"
          message="Upload photos to this event, then cull the keepers here."
          action={{ label: "Upload photos", onClick: () => nav.navigate({ name: "upload", eventId, eventName }) }}
        />
      </div>
    );
  if (!hasScored(entries))
    return (
      <div className="tabpane cull">
        <EmptyState
          icon={<Icon name="sparkles" size={26} />}
          title="AI hasn't scored these yet"
          message="Quality scoring runs shortly after upload finishes indexing. Check back once the event has processed, then AI-Cull can sort by quality and flag near-duplicates."
          action={{ label: "Refresh", onClick: reload }}
        />
      </div>
    );

  const verdict = current ? cullVerdict(current, verdicts) : "keep";
  const cluster = clusterMembers(entries, current);
  const confirmText = applyConfirmText(tally.rejects, tally.keeps);

  return (
    <div className="tabpane cull" ref={root} tabIndex={-1}>
      <div className="cull-bar">
        <div className="cull-tally">
          <Chip tone="danger">{tally.rejects} to remove</Chip>
          <Chip tone="ok">{tally.keeps} keep</Chip>
          <Chip tone="neutral">{tally.total} total</Chip>
          {loaded.atCeiling && (
            <Chip tone="warn" title={T.ceilingTooltip}>
              First {formatCount(tally.total)} only
            </Chip>
          )}
        </div>
        <span className="cull-hint">{T.hint}</span>
        <Button variant="danger" size="sm" disabled={tally.rejects === 0} loading={busy} onClick={startApply}>
          {applyButtonText(tally.rejects)}
        </Button>
      </div>

      {current && <CullStage entry={current} verdict={verdict} />}

      {cluster.length > 1 && current && (
        <div className="cull-cluster">
          <div className="cull-cluster-title">{clusterPanelTitle(cluster.length)}</div>
          <div className="cull-cluster-frames">
            {cluster.map((e) => {
              const v = cullVerdict(e, verdicts);
              const cur = e === current;
              const thumb = mediaThumbUrl(e.media);
              return (
                <button
                  key={e.media.media_id}
                  type="button"
                  className={`cull-cfr v-${v}${cur ? " cur" : ""}`}
                  title={cullEntryTooltip(e)}
                  aria-label={`${cullThumbLabel(mediaDisplayName(e.media), e, v)} · Q ${formatQualityScore(e.score)}`}
                  aria-current={cur || undefined}
                  onClick={() => jump(e.media.media_id)}
                >
                  {thumb ? <img ref={releaseOnUnmount} src={thumb} alt="" loading="lazy" draggable={false} /> : <Icon name="image" size={18} />}
                  {e.isBest && (
                    <span className="cull-cfr-star" aria-label="Suggested keeper" role="img">
                      <Icon name="star" size={12} />
                    </span>
                  )}
                  <span className="cull-cfr-score">{formatQualityScore(e.score)}</span>
                </button>
              );
            })}
          </div>
        </div>
      )}

      <div className="cull-controls">
        <Button
          size="lg"
          variant="secondary"
          icon={<Icon name="x" size={18} />}
          disabled={!current || current.locked}
          onClick={() => act("reject")}
        >
          Reject (X)
        </Button>
        <span className="cull-pos">{positionText(position, entries.length)}</span>
        <Button size="lg" variant="primary" icon={<Icon name="check" size={18} />} disabled={!current} onClick={() => act("keep")}>
          Keep (K)
        </Button>
      </div>

      <CullStrip entries={entries} verdicts={verdicts} position={position} onPick={jumpTo} />

      <Modal
        open={confirming}
        onClose={() => setConfirming(false)}
        title={T.applyTitle}
        footer={
          <>
            <Button onClick={() => setConfirming(false)}>Cancel</Button>
            <Button variant="danger" loading={busy} onClick={() => void apply()}>
              {removeButtonText(tally.rejects)}
            </Button>
          </>
        }
      >
        <p>
          {confirmText.before}
          <b>{confirmText.count}</b>
          {confirmText.after}
        </p>
      </Modal>
    </div>
  );
}

function CullStage({ entry, verdict }: { entry: Entry; verdict: "keep" | "reject" }) {
  const m = entry.media;
  const preview = mediaPreviewUrl(m);
  const video = isVideoMedia(m) && typeof m.photo === "string" && m.photo !== "";
  return (
    <div className={`cull-stage v-${verdict}`}>
      {video ? (
        <video key={m.media_id} src={m.photo as string} poster={mediaThumbUrl(m)} preload="metadata" controls />
      ) : preview ? (
        <img ref={releaseOnUnmount} key={m.media_id} src={preview} alt={mediaDisplayName(m)} draggable={false} />
      ) : (
        <div className="cull-stage-none">
          <Icon name="image" size={30} />
          <span>Preview unavailable</span>
        </div>
      )}
      <div className="cull-stage-chips">
        <Chip tone={CULL_KIND_TONES[entry.kind]}>
          {entry.kind === "keeper" && <Icon name="star" size={12} />}
          {entry.kind === "near-dup" && <Icon name="images" size={12} />}
          {CULL_KIND_LABELS[entry.kind]}
        </Chip>
        <Chip tone="neutral" title={T.scoreTooltip}>
          Q {formatQualityScore(entry.score)}
        </Chip>
        {entry.locked && (
          <Chip tone="info" title={T.lockedTooltip}>
            <Icon name="lock" size={12} />
            {T.lockedChip}
          </Chip>
        )}
      </div>
      <span className={`cull-verdict cull-verdict-${verdict}`} role="img" aria-label={verdict === "keep" ? "Keep" : "Reject"}>
        <Icon name={verdict === "keep" ? "check" : "x"} size={26} />
      </span>
    </div>
  );
}

interface StripProps {
  entries: readonly Entry[];
  verdicts: CullVerdicts;
  position: number;
  onPick: (index: number) => void;
}

const reducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

function CullStrip({ entries, verdicts, position, onPick }: StripProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [width, setWidth] = useState<number | null>(null);
  const [scroll, setScroll] = useState(0);
  const frame = useRef<number | null>(null);
  const widthRef = useLatest(width);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth || null);
    if (typeof ResizeObserver !== "function") return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth || null));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  // While the strip glides to the current thumbnail, the window stays at the target: the steps
  // of the glide would otherwise draw windows that miss the current one when keys come fast.
  // A hand on the strip ends that.
  const gliding = useRef<number | null>(null);
  const onScroll = () => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const el = ref.current;
      if (!el) return;
      if (gliding.current !== null) {
        if (Math.abs(el.scrollLeft - gliding.current) > 1 && el.scrollLeft < el.scrollWidth - el.clientWidth - 1) return;
        gliding.current = null;
      }
      setScroll(el.scrollLeft);
    });
  };
  const takeOver = () => {
    gliding.current = null;
  };

  useEffect(() => {
    const target = stripScrollTarget(position, widthRef.current);
    gliding.current = target;
    setScroll(target);
    const el = ref.current;
    if (!el) return;
    if (typeof el.scrollTo === "function") el.scrollTo({ left: target, behavior: reducedMotion() ? "auto" : "smooth" });
    else el.scrollLeft = target;
  }, [position, entries.length]);

  const win = stripWindow(scroll, width, entries.length);
  const shown = [];
  for (let i = win.start; i < win.end; i++) {
    const e = entries[i];
    shown.push(
      <StripThumb
        key={e.media.media_id}
        entry={e}
        index={i}
        verdict={cullVerdict(e, verdicts)}
        current={i === position}
        clusterStart={isClusterStart(entries, i)}
        onPick={onPick}
      />,
    );
  }
  return (
    <div className="cull-strip" ref={ref} onScroll={onScroll} onWheel={takeOver} onPointerDown={takeOver} onTouchStart={takeOver}>
      <div className="cull-strip-row">
        {win.before > 0 && <span className="cull-strip-space" style={{ width: win.before }} />}
        {shown}
        {win.after > 0 && <span className="cull-strip-space" style={{ width: win.after }} />}
      </div>
    </div>
  );
}

interface ThumbProps {
  entry: Entry;
  index: number;
  verdict: "keep" | "reject";
  current: boolean;
  clusterStart: boolean;
  onPick: (index: number) => void;
}

const StripThumb = memo(function StripThumb({ entry, index, verdict, current, clusterStart, onPick }: ThumbProps) {
  const thumb = mediaThumbUrl(entry.media);
  const classes = ["cull-thumb", `v-${verdict}`];
  if (current) classes.push("cur");
  if (entry.locked) classes.push("locked");
  if (clusterStart) classes.push("cluster-start");
  return (
    <button
      type="button"
      className={classes.join(" ")}
      data-index={index}
      aria-label={cullThumbLabel(mediaDisplayName(entry.media), entry, verdict)}
      aria-current={current || undefined}
      title={cullEntryTooltip(entry)}
      tabIndex={-1}
      onClick={() => onPick(index)}
    >
      {thumb ? <img ref={releaseOnUnmount} src={thumb} alt="" loading="lazy" draggable={false} /> : <Icon name="image" size={18} />}
      {entry.isBest && (
        <span className="cull-thumb-star">
          <Icon name="star" size={10} />
        </span>
      )}
      <span className={`cull-thumb-tick tick-${verdict}`}>
        <Icon name={verdict === "keep" ? "check" : "x"} size={10} />
      </span>
    </button>
  );
});

// The layout's shape while the pages come in, so nothing jumps when the review appears.
export function CullLoading({ loaded }: { loaded: number }) {
  return (
    <div className="tabpane cull" role="status" aria-busy="true">
      <div className="cull-bar">
        {loaded > 0 ? (
          <span className="cull-hint">Loading photos… {formatCount(loaded)} so far</span>
        ) : (
          <Skeleton width={220} height={22} radius={999} />
        )}
        <Skeleton width={120} height={30} />
      </div>
      <Skeleton className="cull-stage-skel" width="100%" height="clamp(220px, calc(100vh - 500px), 52vh)" radius={14} />
      <div className="cull-strip cull-strip-skel">
        {Array.from({ length: 12 }, (_, i) => (
          <Skeleton key={i} width={56} height={56} radius={7} />
        ))}
      </div>
    </div>
  );
}
