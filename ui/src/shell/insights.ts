// Upload figures as every screen reads them, from a queue snapshot or a progress event.
import type { EventProgress, JobDto, UploadProgress, WatchDto } from "../bridge/types";

export interface EventFigures {
  pct: number;
  active: boolean;
  completed: number;
  total: number;
}

export interface UploadInsights {
  progress: UploadProgress;
  totalCompleted: number;
  totalFailed: number;
  total: number;
  inFlight: number;
  uploadingEvents: number;
  byEvent: Record<string, EventFigures>;
  speedMbps: number;
  // This session's average while uploads ran (the progress events' speed over their time).
  sessionSpeedMbps: number;
  refresh: () => void;
}

export const EMPTY_PROGRESS: UploadProgress = { events: [], jobs: [], in_flight: 0, speed_mbps: 0 };

// One entry per event, in the order of each event's first job.
export function progressFromJobs(jobs: readonly JobDto[]): UploadProgress {
  const byId = new Map<string, EventProgress>();
  for (const job of jobs) {
    let ev = byId.get(job.event_id);
    if (!ev) {
      ev = { event_id: job.event_id, event_name: job.event_name || job.event_id, completed: 0, failed: 0, total: 0 };
      byId.set(job.event_id, ev);
    }
    ev.total++;
    if (job.state === "done") ev.completed++;
    else if (job.state === "failed") ev.failed++;
  }
  return { events: [...byId.values()], jobs: [...jobs], in_flight: 0, speed_mbps: 0 };
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// The progress events' speed is that of the last few seconds. The session's average weighs each
// figure by the time until the next event, counting only time with uploads running; a gap longer
// than SPEED_GAP_MS (a page asleep, a queue gone quiet) counts as that long at most.
export const SPEED_GAP_MS = 5000;

export class SessionSpeed {
  private last: { at: number; speed: number; running: boolean } | null = null;
  private sum = 0;
  private ms = 0;

  add(speedMbps: number, inFlight: number, at: number): number {
    const prev = this.last;
    if (prev && prev.running && at > prev.at) {
      const dt = Math.min(at - prev.at, SPEED_GAP_MS);
      this.sum += prev.speed * dt;
      this.ms += dt;
    }
    this.last = { at, speed: speedMbps > 0 ? speedMbps : 0, running: inFlight > 0 };
    return this.average();
  }

  average(): number {
    return this.ms > 0 ? this.sum / this.ms : 0;
  }
}

export function deriveInsights(progress: UploadProgress, refresh: () => void, sessionSpeedMbps = 0): UploadInsights {
  const events = Array.isArray(progress?.events) ? progress.events : [];
  let totalCompleted = 0;
  let totalFailed = 0;
  let total = 0;
  let uploadingEvents = 0;
  const byEvent: Record<string, EventFigures> = {};
  for (const ev of events) {
    const completed = num(ev.completed);
    const failed = num(ev.failed);
    const all = num(ev.total);
    totalCompleted += completed;
    totalFailed += failed;
    total += all;
    const active = completed + failed < all;
    if (active) uploadingEvents++;
    byEvent[ev.event_id] = { pct: all > 0 ? Math.round((completed / all) * 100) : 0, active, completed, total: all };
  }
  return {
    progress,
    totalCompleted,
    totalFailed,
    total,
    inFlight: num(progress?.in_flight),
    uploadingEvents,
    byEvent,
    speedMbps: num(progress?.speed_mbps),
    sessionSpeedMbps,
    refresh,
  };
}

// Jobs the last run left waiting: they resume on their own once a session is found.
export const resumableCount = (jobs: readonly JobDto[]): number =>
  jobs.filter((j) => j.state === "pending" || j.state === "uploading" || j.state === "paused").length;

export const resumeNotice = (n: number): string => `Resuming ${n} upload${n === 1 ? "" : "s"} from your last session.`;

// ---- watched folders ----

export interface WatchEntry {
  path: string;
  canonical: string;
  eventId: string;
  eventName: string;
  albumId: number | null;
  albumName: string | null;
  pickedUp: number;
  skipped: number;
  failed: number;
  /** The folder is away from its path (deleted, moved, unmounted) and waited for. */
  waiting: boolean;
  /** The native side's words for why, while waiting. */
  reason: string | null;
}

const waitOf = (dto: WatchDto) => ({
  waiting: dto.state === "waiting",
  reason: dto.state === "waiting" && typeof dto.reason === "string" ? dto.reason : null,
});

export function watchEntry(dto: WatchDto): WatchEntry {
  return {
    path: dto.path,
    canonical: dto.canonical,
    eventId: dto.event_id,
    eventName: dto.event_name,
    albumId: typeof dto.album_id === "number" ? dto.album_id : null,
    albumName: typeof dto.album_name === "string" ? dto.album_name : null,
    pickedUp: num(dto.picked_up),
    skipped: num(dto.skipped),
    failed: num(dto.failed),
    ...waitOf(dto),
  };
}

// Copies the counters and the state of the reply into the entries of the same folder; the rest stay
// as they are.
export function withCounters(entries: readonly WatchEntry[], reply: readonly WatchDto[]): WatchEntry[] {
  const fresh = new Map(reply.map((w) => [w.canonical, w]));
  let changed = false;
  const next = entries.map((e) => {
    const w = fresh.get(e.canonical);
    if (!w) return e;
    const pickedUp = num(w.picked_up);
    const skipped = num(w.skipped);
    const failed = num(w.failed);
    const { waiting, reason } = waitOf(w);
    if (pickedUp === e.pickedUp && skipped === e.skipped && failed === e.failed && waiting === e.waiting && reason === e.reason)
      return e;
    changed = true;
    return { ...e, pickedUp, skipped, failed, waiting, reason };
  });
  return changed ? next : (entries as WatchEntry[]);
}
