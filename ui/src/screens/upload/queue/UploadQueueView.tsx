import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  clearCompleted as clearCompletedJobs,
  pauseUploads,
  removeJob,
  resumeUploads,
  retryFailed,
  retryJob,
} from "../../../bridge/commands";
import { errorText, uploadFailureText } from "../../../lib/errors";
import { clampPercent, formatBytes, formatCount, formatSpeed } from "../../../lib/format";
import { Button, Card, Chip, Icon, LiveDot } from "../../../kit";
import { useToast } from "../../../shell/toast";
import {
  canPause,
  canResume,
  formatEta,
  groupViews,
  isHeld,
  kindLabel,
  networkNote,
  queueStats,
  stateLook,
  waitingLine,
  type JobDto,
  type UploadProgress,
} from "./queueRules";
import { LocalThumb } from "../previews/LocalThumb";
import { useEventJobs } from "./useEventJobs";
import type { UploadInsights } from "../../../shell/insights";
import "./queue.css";

// The shell's upload figures, of which the view reads the queue and its speed.
export type UploadSnapshot = Pick<UploadInsights, "progress" | "inFlight" | "speedMbps" | "refresh">;

export interface UploadQueueViewProps {
  snapshot: UploadSnapshot;
  // The screen's selected event; its group comes first and is the only one that opens.
  eventId: string | null;
  eventName?: string;
  onSelectEvent: (eventId: string, eventName: string) => void;
  // Jobs picked up again from the last session (shell state), for the reassuring note.
  resumedCount?: number;
  // Whether the screen's staged batch is empty: the empty card shows only then.
  batchEmpty?: boolean;
  // Row picture in place of the local preview; `listed` gives the open group's rows as shown at
  // the time it is called. Rows draw again only when their job changes, so keep it stable.
  thumbnail?: (job: JobDto, listed: () => readonly JobDto[]) => ReactNode;
}

// A payload missing a list counts as an empty one.
function wellFormed(p: UploadProgress | null | undefined): UploadProgress {
  if (p && Array.isArray(p.jobs) && Array.isArray(p.events)) return p;
  return {
    events: Array.isArray(p?.events) ? p.events : [],
    jobs: Array.isArray(p?.jobs) ? p.jobs : [],
    in_flight: Number(p?.in_flight) || 0,
    speed_mbps: Number(p?.speed_mbps) || 0,
    network_wait: p?.network_wait,
  };
}

function UploadStat({ value, label, tone, live }: { value: ReactNode; label: string; tone?: "ok" | "danger"; live?: boolean }) {
  const cls = ["up3-stat", tone ? `up3-stat-${tone}` : "", live ? "is-live" : "", typeof value === "string" ? "up3-stat-text" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <div className={cls}>
      <span className="up3-stat-value">{typeof value === "number" ? formatCount(value) : value}</span>
      <span className="up3-stat-label">
        {live && <LiveDot kind="uploading" />}
        {label}
      </span>
    </div>
  );
}

interface QueueJobRowProps {
  job: JobDto;
  thumbnail?: ReactNode;
  onRetry: (job: JobDto) => void;
  onRemove: (job: JobDto) => void;
}

export function QueueJobRow({ job, thumbnail, onRetry, onRemove }: QueueJobRowProps) {
  const look = stateLook(job.state);
  const pct = clampPercent(Number(job.pct));
  const kind = kindLabel(job.ext);
  const size = job.size_bytes > 0 ? formatBytes(job.size_bytes) : "";
  const fill = ["uploading", "done", "failed", "paused"].includes(job.state) ? job.state : "pending";
  const wait = waitingLine(job);
  return (
    <li className="up2-row up3-row" data-state={job.state}>
      {thumbnail ?? <LocalThumb path={job.abs_path} />}
      <div className="up3-row-main">
        <div className="up3-row-top">
          <span className="up2-name" title={job.filename} dir="auto">
            {job.filename}
          </span>
          <span className="up3-row-tags">
            {kind && <span className="up2-badge">{kind}</span>}
            {size && <span className="up2-size">{size}</span>}
            {job.duplicate && (
              <Chip tone="info" title="Already in this event — folded into the existing photo">
                Duplicate
              </Chip>
            )}
            <Chip tone={look.tone} className="up3-state">
              {look.label}
            </Chip>
          </span>
        </div>
        <div className="up3-row-bar-line">
          <div className="up3-row-bar">
            <div className={`up3-fill fill-${fill}`} style={{ width: `${pct}%` }} />
          </div>
          {job.state === "uploading" && <span className="up3-pct">{Math.round(pct)}%</span>}
        </div>
        {wait && (
          // Why it waits and when it tries next, with the native text behind them.
          <div className="up3-row-wait" title={job.error ?? undefined}>
            {wait}
          </div>
        )}
        {job.state === "failed" && job.error && (
          // The photographer's words, with the native text behind them for whoever asks.
          <div className="up3-row-error" title={job.error}>
            {uploadFailureText(job.error)}
          </div>
        )}
      </div>
      <div className="up3-row-actions">
        {job.state === "failed" && (
          <Button variant="ghost" size="sm" className="up3-icon-btn" title="Retry" aria-label="Retry" icon={<Icon name="refresh" size={14} />} onClick={() => onRetry(job)} />
        )}
        {job.state !== "uploading" && (
          <Button
            variant="ghost"
            size="sm"
            className="up3-icon-btn"
            title="Remove from queue"
            aria-label="Remove from queue"
            icon={<Icon name="x" size={14} />}
            onClick={() => onRemove(job)}
          />
        )}
      </div>
    </li>
  );
}

// Every listing and payload is a fresh parse, so a job that did not change is a new object with
// the same fields: rows compare the fields they show.
const sameJob = (a: JobDto, b: JobDto) =>
  a === b ||
  (a.id === b.id &&
    a.state === b.state &&
    a.pct === b.pct &&
    a.error === b.error &&
    a.filename === b.filename &&
    a.abs_path === b.abs_path &&
    a.ext === b.ext &&
    a.size_bytes === b.size_bytes &&
    a.duplicate === b.duplicate &&
    a.next_attempt_at === b.next_attempt_at);

interface ListedRowProps {
  job: JobDto;
  thumbnail?: UploadQueueViewProps["thumbnail"];
  listed: () => readonly JobDto[];
  onRetry: (job: JobDto) => void;
  onRemove: (job: JobDto) => void;
}

const ListedRow = memo(
  function ListedRow({ job, thumbnail, listed, onRetry, onRemove }: ListedRowProps) {
    return <QueueJobRow job={job} thumbnail={thumbnail?.(job, listed)} onRetry={onRetry} onRemove={onRemove} />;
  },
  (a, b) =>
    sameJob(a.job, b.job) && a.thumbnail === b.thumbnail && a.listed === b.listed && a.onRetry === b.onRetry && a.onRemove === b.onRemove,
);

export function UploadQueueView({
  snapshot,
  eventId,
  eventName,
  onSelectEvent,
  resumedCount = 0,
  batchEmpty = true,
  thumbnail,
}: UploadQueueViewProps) {
  const { notify } = useToast();
  const progress = useMemo(() => wellFormed(snapshot.progress), [snapshot.progress]);
  const { jobs, reload } = useEventJobs(eventId, progress);
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());

  // A pass over every job runs once per payload (here) or listing (as it arrives), never per render.
  const stats = useMemo(() => queueStats(progress.jobs), [progress.jobs]);
  const groups = useMemo(() => groupViews(progress.events, eventId, jobs.stats), [progress.events, eventId, jobs.stats]);
  const listed = jobs.listed;
  // The rows as last drawn, for a click on a row that did not need to draw again.
  const listedRef = useRef(listed);
  useLayoutEffect(() => {
    listedRef.current = listed;
  }, [listed]);
  const currentListed = useCallback(() => listedRef.current, []);

  const act = useCallback(
    (label: string, call: () => Promise<unknown>) => {
      // The native side answers a change with a progress event, which refreshes both views.
      call().catch((e) => notify("error", `${label} failed: ${errorText(e)}`));
    },
    [notify],
  );

  const clearCompleted = useCallback(() => {
    clearCompletedJobs().then(
      () => {
        snapshot.refresh();
        if (eventId) reload();
      },
      (e) => notify("error", `Couldn't clear completed: ${errorText(e)}`),
    );
  }, [snapshot, eventId, reload, notify]);

  const onHead = (id: string, name: string, selected: boolean) => {
    setCollapsed((prev) => {
      const next = new Set(prev);
      if (selected && !prev.has(id)) next.add(id);
      else next.delete(id);
      return next;
    });
    if (!selected) onSelectEvent(id, name);
  };

  const retry = useCallback((job: JobDto) => act("Retry", () => retryJob(job.id)), [act]);
  const remove = useCallback((job: JobDto) => act("Remove", () => removeJob(job.id)), [act]);

  const uploadingNow = snapshot.inFlight !== 0 ? snapshot.inFlight : stats.uploading;
  const overall = Math.round(stats.percent);
  // While held, the speed may still be that of uploads that have since ended, and the held jobs
  // have no time left to count down.
  const held = isHeld(stats);
  const throughput = held && uploadingNow === 0 ? "—" : formatSpeed(snapshot.speedMbps);
  const eta = held ? "—" : formatEta(stats.remainingBytes, snapshot.speedMbps);
  const network = networkNote(progress);

  return (
    <div className="up3">
      {progress.jobs.length > 0 && (
        <Card className="up3-head" role="region" aria-label="Upload queue">
          <div className="up3-stats">
            <UploadStat value={uploadingNow} label="Uploading now" live={uploadingNow > 0} />
            <UploadStat value={stats.done} label="Done" tone="ok" />
            <UploadStat value={stats.queued} label={held ? "Paused" : "Queued"} />
            <UploadStat value={stats.failed} label="Failed" tone={stats.failed > 0 ? "danger" : undefined} />
            <UploadStat value={stats.total} label="Total" />
            <span className="up3-sep" aria-hidden="true" />
            <UploadStat value={throughput} label="Throughput" />
            <UploadStat value={eta} label="ETA" />
            <UploadStat
              value={`${formatBytes(stats.doneBytes) || "0 B"} / ${formatBytes(stats.totalBytes) || "0 B"}`}
              label="Transferred"
            />
          </div>
          <div className="up3-controls">
            <Button variant="ghost" size="sm" disabled={!canPause(stats)} onClick={() => act("Pause", pauseUploads)}>
              Pause
            </Button>
            <Button variant="ghost" size="sm" disabled={!canResume(stats)} onClick={() => act("Resume", resumeUploads)}>
              Resume
            </Button>
            <Button variant="ghost" size="sm" disabled={stats.failed === 0} onClick={() => act("Retry", retryFailed)}>
              Retry failed
            </Button>
            <Button variant="ghost" size="sm" disabled={stats.done === 0} onClick={clearCompleted}>
              Clear completed
            </Button>
          </div>
          <div className="up3-overall" role="progressbar" aria-label="Overall upload progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={overall}>
            <div className="up3-overall-fill" style={{ width: `${stats.percent}%` }} />
          </div>
          {network && !held ? (
            <p className="up3-reassure up3-network" role="status">
              {network}
            </p>
          ) : held ? (
            <p className="up3-reassure up3-held">
              {`Paused — ${formatCount(stats.paused)} upload${stats.paused === 1 ? "" : "s"} on hold until you press Resume.`}
            </p>
          ) : (
            <p className="up3-reassure">
              {resumedCount > 0 &&
                `Resuming ${formatCount(resumedCount)} upload${resumedCount === 1 ? "" : "s"} from your last session — `}
              Uploads keep going in the background and survive sleep, restart, and closing this window.
            </p>
          )}
        </Card>
      )}

      {progress.events.length === 0 ? (
        batchEmpty && (
          <Card className="up2-empty">
            <Icon name="upload" size={22} />
            <p>
              {eventId && eventName
                ? `Nothing queued for “${eventName}” yet. Drop a shoot above to begin.`
                : "Pick an event above to see its upload queue."}
            </p>
          </Card>
        )
      ) : (
        <div className="up2-groups">
          {groups.map((g) => {
            const open = g.selected && !collapsed.has(g.eventId);
            const rest = jobs.count - listed.length;
            return (
              <section key={g.eventId} className={`card up2-group${g.selected ? " sel" : ""}`}>
                <button type="button" className="up3-group-head" aria-expanded={g.selected ? open : undefined} onClick={() => onHead(g.eventId, g.eventName, g.selected)}>
                  <span className={`up3-caret${open ? " open" : ""}`}>
                    <Icon name="chevron-right" size={14} />
                  </span>
                  <span className="up2-group-name" title={g.eventName} dir="auto">
                    {g.eventName}
                  </span>
                  <span className="up2-group-meta">
                    {`${g.done}/${g.total} · ${g.percent}%`}
                    {g.failed > 0 && <span className="up3-failed">{` · ${g.failed} failed`}</span>}
                  </span>
                </button>
                <div className="up3-group-bar">
                  <div className="up3-group-fill" style={{ width: `${clampPercent(g.percent)}%` }} />
                </div>
                {open &&
                  (jobs.count === 0 ? (
                    <p className="up3-none">No files queued for this event.</p>
                  ) : (
                    <>
                      <ul className="up2-rows up3-rows">
                        {listed.map((job) => (
                          <ListedRow key={job.id} job={job} thumbnail={thumbnail} listed={currentListed} onRetry={retry} onRemove={remove} />
                        ))}
                      </ul>
                      {rest > 0 && <p className="up3-more">{`+${rest} more in this event`}</p>}
                    </>
                  ))}
              </section>
            );
          })}
        </div>
      )}
    </div>
  );
}
