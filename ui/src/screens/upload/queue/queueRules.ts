// Pure rules of the upload queue view: state chips and ranks, counters, time left, group order.

import type { EventProgress, JobDto, UploadProgress } from "../../../bridge/types";
import { clampPercent } from "../../../lib/format";

export type { EventProgress, JobDto, UploadProgress };

export type ChipTone = "amber" | "danger" | "neutral" | "moss" | "ok";

interface StateLook {
  label: string;
  tone: ChipTone;
  rank: number;
}

const STATES: Record<string, StateLook> = {
  uploading: { label: "Uploading", tone: "amber", rank: 0 },
  failed: { label: "Failed", tone: "danger", rank: 1 },
  pending: { label: "Queued", tone: "neutral", rank: 2 },
  paused: { label: "Paused", tone: "moss", rank: 3 },
  done: { label: "Done", tone: "ok", rank: 4 },
};

const UNKNOWN: StateLook = { label: "", tone: "neutral", rank: 4 };

export function stateLook(state: string): StateLook {
  return Object.prototype.hasOwnProperty.call(STATES, state) ? STATES[state] : UNKNOWN;
}

// Rows listed for the open group; the counters still cover every job.
export const MAX_LISTED_JOBS = 200;

const RANKS = 5;

// The first `limit` jobs by rank, keeping the native (oldest first) order within a rank. One pass
// with a bucket per rank: the open group lists a couple of hundred out of tens of thousands, and a
// full sort of every job for each progress event is what made large queues stall the page.
export function firstByRank(jobs: readonly JobDto[], limit: number): JobDto[] {
  const buckets: JobDto[][] = Array.from({ length: RANKS }, () => []);
  for (const job of jobs) {
    const bucket = buckets[stateLook(job.state).rank];
    if (bucket.length < limit) bucket.push(job);
  }
  const out: JobDto[] = [];
  for (const bucket of buckets) {
    for (const job of bucket) {
      if (out.length === limit) return out;
      out.push(job);
    }
  }
  return out;
}

export interface QueueStats {
  uploading: number;
  done: number;
  failed: number;
  queued: number; // queued plus paused
  paused: number;
  total: number;
  doneBytes: number;
  remainingBytes: number;
  totalBytes: number;
  percent: number;
}

// What the queue controls have to act on. Pause holds the jobs waiting for a slot (the running
// ones finish); Resume releases what the pause holds, which the native side lists as "paused",
// also the jobs that arrived after it.
export const canPause = (s: QueueStats): boolean => s.uploading + s.queued - s.paused > 0;
export const canResume = (s: QueueStats): boolean => s.paused > 0;
// The queue stands paused: every job waiting for a slot is held. Running ones may still finish.
export const isHeld = (s: QueueStats): boolean => s.paused > 0 && s.queued === s.paused;

export function queueStats(jobs: readonly JobDto[]): QueueStats {
  const s: QueueStats = {
    uploading: 0,
    done: 0,
    failed: 0,
    queued: 0,
    paused: 0,
    total: jobs.length,
    doneBytes: 0,
    remainingBytes: 0,
    totalBytes: 0,
    percent: 0,
  };
  for (const job of jobs) {
    const size = Number.isFinite(job.size_bytes) && job.size_bytes > 0 ? job.size_bytes : 0;
    const raw = Number(job.pct) / 100;
    const fraction = Number.isFinite(raw) ? Math.min(1, Math.max(0, raw)) : 0;
    switch (job.state) {
      case "uploading":
        s.uploading++;
        s.doneBytes += size * fraction;
        s.remainingBytes += size - size * fraction;
        break;
      case "done":
        s.done++;
        s.doneBytes += size;
        break;
      case "failed":
        s.failed++;
        break;
      case "paused":
        s.paused++;
        s.queued++;
        s.remainingBytes += size;
        break;
      default: // pending and anything unknown wait their turn
        s.queued++;
        s.remainingBytes += size;
    }
    s.totalBytes += size;
  }
  s.percent = s.total === 0 ? 0 : clampPercent((s.done / s.total) * 100);
  return s;
}

// What the open group shows of an event's job list: its counters, its first rows by rank and the
// number of jobs. Made once when a listing arrives, so the list itself need not be kept.
export interface EventJobs {
  count: number;
  stats: QueueStats;
  listed: JobDto[];
}

export function eventJobs(jobs: readonly JobDto[]): EventJobs {
  return { count: jobs.length, stats: queueStats(jobs), listed: firstByRank(jobs, MAX_LISTED_JOBS) };
}

// Time left for the remaining bytes at a speed in MiB per second.
export function formatEta(remainingBytes: number, speedMbps: number): string {
  if (!(remainingBytes > 0) || !(speedMbps > 0)) return "—";
  const s = remainingBytes / (speedMbps * 1024 * 1024);
  if (!Number.isFinite(s) || !(s > 0)) return "—";
  if (s < 60) return `${Math.max(1, Math.round(s))}s`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    const r = Math.round(s - m * 60);
    return r === 0 ? `${m}m` : `${m}m ${r}s`;
  }
  const h = Math.floor(s / 3600);
  const r = Math.round((s - h * 3600) / 60);
  return r === 0 ? `${h}h` : `${h}h ${r}m`;
}

// The counters per event as the native snapshot builds them: events in the order their oldest
// job is met.
export function progressFromJobs(jobs: readonly JobDto[]): UploadProgress {
  const byEvent = new Map<string, EventProgress>();
  for (const job of jobs) {
    let ev = byEvent.get(job.event_id);
    if (!ev) {
      ev = { event_id: job.event_id, event_name: job.event_name, completed: 0, failed: 0, total: 0 };
      byEvent.set(job.event_id, ev);
    }
    ev.total++;
    if (job.state === "failed") ev.failed++;
    else if (job.state === "done") ev.completed++;
  }
  return { events: [...byEvent.values()], jobs: [...jobs], in_flight: 0, speed_mbps: 0 };
}

export interface GroupView {
  eventId: string;
  eventName: string;
  selected: boolean;
  done: number;
  total: number;
  percent: number;
  failed: number;
}

// One group per event, the selected one first and counted from its own job list (`own`, the
// counters of that list).
export function groupViews(events: readonly EventProgress[], selectedId: string | null, own: QueueStats): GroupView[] {
  const views = events.map((ev): GroupView => {
    if (ev.event_id === selectedId)
      return {
        eventId: ev.event_id,
        eventName: ev.event_name,
        selected: true,
        done: own.done,
        total: own.total,
        percent: Math.round(own.percent),
        failed: own.failed,
      };
    return {
      eventId: ev.event_id,
      eventName: ev.event_name,
      selected: false,
      done: ev.completed,
      total: ev.total,
      percent: ev.total === 0 ? 0 : Math.round((ev.completed / ev.total) * 100),
      failed: ev.failed,
    };
  });
  const i = views.findIndex((v) => v.selected);
  if (i > 0) views.unshift(...views.splice(i, 1));
  return views;
}

// ---- waiting on the network ----

export const NETWORK_SIGN_IN_NOTE =
  "The network here needs a sign-in — open a browser to join it; uploads go on by themselves";
export const NETWORK_AWAY_NOTE = "Uploads wait for the network — they go on by themselves once it is back";

// What the queue's head says while uploads wait on the network; null while they do not.
export function networkNote(progress: Pick<UploadProgress, "network_wait"> | null | undefined): string | null {
  switch (progress?.network_wait) {
    case "sign_in":
      return NETWORK_SIGN_IN_NOTE;
    case "unreachable":
      return NETWORK_AWAY_NOTE;
    default:
      return null;
  }
}

// The native side's words for an answer of the network in the platform's or storage's place.
const INTERCEPTED = /^network error:\s*not (the platform's|storage's) answer:/i;
const NETWORK_ERROR = /^network error:/i;

// Why a job waits on the network, in the photographer's words.
function waitReason(error: string): string {
  return INTERCEPTED.test(error) ? "The network here needs a sign-in" : "Waiting for the network";
}

const pad = (n: number) => String(n).padStart(2, "0");

// When a parked job tries next, from the catalog's UTC time text ("2025-03-01T10:20:30.5+00:00"),
// as the local time of day; null for a time that cannot be read.
export function nextAttemptText(at: string | undefined, now: number = Date.now()): string | null {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.\d+)?(?:Z|\+00:00)$/.exec(at ?? "");
  if (!m) return null;
  const [y, mo, d, h, mi, se] = m.slice(1).map(Number);
  const when = Date.UTC(y, mo - 1, d, h, mi, se);
  if (!Number.isFinite(when)) return null;
  if (when - now < 60_000) return "tries again in a moment";
  const local = new Date(when);
  return `tries again at ${pad(local.getHours())}:${pad(local.getMinutes())}`;
}

// The line of a row waiting on the network: why it waits and when it tries next. Null for any other
// job; one parked on another fault waits its turn without a word, as before it failed.
export function waitingLine(job: JobDto, now: number = Date.now()): string | null {
  if (job.state !== "pending" || !job.error || !NETWORK_ERROR.test(job.error)) return null;
  const when = nextAttemptText(job.next_attempt_at, now);
  return when ? `${waitReason(job.error)} · ${when}` : waitReason(job.error);
}

const RAW_EXTS = new Set(["cr3", "cr2", "nef", "arw", "dng", "raf", "orf", "rw2", "pef", "srw", "3fr"]);
const VIDEO_EXTS = new Set(["mp4", "mov", "m4v", "avi", "mkv", "webm", "hevc", "3gp", "mts", "m2ts"]);

// Queue rows that play in the local viewer.
export const isVideoExt = (ext: string) => VIDEO_EXTS.has(String(ext ?? "").replace(/^\./, "").toLowerCase());

export function kindLabel(ext: string): "RAW" | "VIDEO" | "" {
  const e = String(ext ?? "").replace(/^\./, "").toLowerCase();
  if (RAW_EXTS.has(e)) return "RAW";
  if (VIDEO_EXTS.has(e)) return "VIDEO";
  return "";
}
