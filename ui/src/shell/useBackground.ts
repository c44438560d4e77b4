// What the shell keeps for one signed-in period besides its data: the watched folders and their
// counters, the one camera-ingest session and its status, the resume notice and the
// session-expired banner. Every background call swallows its failure; answers that arrive after
// the period ended (a sign-out or a change of user) are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  cameraSessionRevoke,
  cameraSessionStatus,
  listWatches,
  startWatch,
  stopAllWatches,
  stopWatch,
  uploadQueue,
} from "../bridge/commands";
import { onAuthStale } from "../bridge/events";
import type { JobDto, WatchDto } from "../bridge/types";
import { usePoll } from "../hooks/usePoll";
import { resumableCount, resumeNotice, watchEntry, withCounters, type UploadInsights, type WatchEntry } from "./insights";

export const WATCH_POLL_MS = 2000;
export const CAMERA_POLL_MS = 4000;

export interface CameraSession {
  eventId: string;
  session_id: string;
  [key: string]: unknown;
}

export type CameraStatus = Record<string, unknown>;

export interface Background {
  watches: WatchEntry[];
  startFolderWatch: (
    path: string,
    eventId: string,
    eventName: string,
    albumId?: number | null,
    albumName?: string | null,
  ) => Promise<WatchEntry>;
  stopFolderWatch: (canonical: string) => Promise<void>;
  resumedCount: number;
  cameraSession: CameraSession | null;
  cameraStatus: CameraStatus | null;
  setCameraSession: (session: CameraSession | null) => void;
  revokeCameraSession: () => Promise<void>;
  // The session-expired banner.
  staleShown: boolean;
  // A session was first found (after the page started or after a sign-out through the menu).
  sessionKnown: () => void;
  // Takes over the folders the native side still watches (after a reload of the page).
  adoptWatches: () => void;
  // The background reset; `afterSignOut` also clears the resume notice and the banner. With
  // `keepWatches` the native side goes on watching (what arrives waits in the queue for the next
  // sign-in, which takes the watches over); only the page's list is emptied.
  reset: (afterSignOut: boolean, keepWatches?: boolean) => Promise<void>;
}

export function useBackground(insights: UploadInsights, notify: (kind: "info", message: string) => void): Background {
  const [watches, setWatches] = useState<WatchEntry[]>([]);
  const [resumedCount, setResumedCount] = useState(0);
  const [cameraSession, setSession] = useState<CameraSession | null>(null);
  const [cameraStatus, setCameraStatus] = useState<CameraStatus | null>(null);
  const [stale, setStale] = useState(false);
  // One number per signed-in period; bumped by the reset.
  const period = useRef(0);
  const sessionRef = useRef<CameraSession | null>(null);
  const notifyRef = useRef(notify);
  notifyRef.current = notify;

  // ---- watched folders ----

  const merge = (entries: WatchEntry[]) =>
    setWatches((list) => {
      const known = new Set(list.map((w) => w.canonical));
      const added = entries.filter((e) => !known.has(e.canonical));
      return added.length ? [...list, ...added] : list;
    });

  const startFolderWatch = useCallback<Background["startFolderWatch"]>(
    async (path, eventId, eventName, albumId, albumName) => {
      const asked = period.current;
      const dto = await startWatch(path, eventId, eventName, albumId, albumName);
      const entry = watchEntry(dto);
      if (asked !== period.current) {
        // The period ended while the watch started: nobody would see or stop it.
        stopWatch(entry.canonical).catch(() => {});
        throw new Error("Signed out before the folder watch started.");
      }
      merge([entry]);
      return entry;
    },
    [],
  );

  const stopFolderWatch = useCallback(async (canonical: string) => {
    try {
      await stopWatch(canonical);
    } finally {
      setWatches((list) => list.filter((w) => w.canonical !== canonical));
    }
  }, []);

  const adoptWatches = useCallback(() => {
    const asked = period.current;
    listWatches().then(
      (reply) => {
        if (asked !== period.current || !Array.isArray(reply)) return;
        merge(reply.map(watchEntry));
      },
      () => {},
    );
  }, []);

  usePoll(
    async (run) => {
      let reply: WatchDto[];
      try {
        reply = await listWatches();
      } catch {
        return;
      }
      if (run.isCurrent() && Array.isArray(reply)) setWatches((list) => withCounters(list, reply));
    },
    WATCH_POLL_MS,
    { enabled: watches.length > 0, immediate: false, key: watches.length },
  );

  // ---- camera session ----

  const setCameraSession = useCallback((s: CameraSession | null) => {
    sessionRef.current = s;
    setSession(s);
    setCameraStatus(null);
  }, []);

  const revokeCameraSession = useCallback(async () => {
    const s = sessionRef.current;
    sessionRef.current = null;
    setSession(null);
    setCameraStatus(null);
    if (!s) return;
    try {
      await cameraSessionRevoke(s.eventId, s.session_id);
    } catch {
      // the platform ends unused sessions by itself
    }
  }, []);

  usePoll(
    async (run) => {
      const s = sessionRef.current;
      if (!s) return false;
      let status: unknown;
      try {
        status = await cameraSessionStatus(s.eventId, s.session_id);
      } catch {
        return;
      }
      if (run.isCurrent() && sessionRef.current === s) setCameraStatus((status ?? null) as CameraStatus | null);
    },
    CAMERA_POLL_MS,
    { enabled: cameraSession !== null, immediate: true, key: cameraSession },
  );

  // ---- resume notice ----

  const sessionKnown = useCallback(() => {
    const asked = period.current;
    uploadQueue().then(
      (jobs: JobDto[]) => {
        if (asked !== period.current || !Array.isArray(jobs)) return;
        const n = resumableCount(jobs);
        if (n <= 0) return;
        setResumedCount(n);
        notifyRef.current("info", resumeNotice(n));
      },
      () => {},
    );
  }, []);

  // The notice lasts until the uploads it announced have been seen running and have stopped.
  const running = insights.inFlight > 0 || insights.uploadingEvents > 0;
  const seenRunning = useRef(false);
  useEffect(() => {
    if (resumedCount === 0) {
      seenRunning.current = false;
      return;
    }
    if (running) seenRunning.current = true;
    else if (seenRunning.current) {
      seenRunning.current = false;
      setResumedCount(0);
    }
  }, [resumedCount, running]);

  // ---- session-expired banner ----

  // Only progress that arrives after the event can hide the banner: the snapshot the event
  // interrupted may still count the job that found the session gone as in flight.
  const staleSince = useRef<unknown>(null);
  const progressRef = useRef(insights.progress);
  progressRef.current = insights.progress;
  useEffect(() => {
    let gone = false;
    let off: (() => void) | undefined;
    onAuthStale(() => {
      if (gone) return;
      staleSince.current = progressRef.current;
      setStale(true);
    }).then(
      (u) => {
        if (gone) u();
        else off = u;
      },
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  useEffect(() => {
    if (!stale || insights.progress === staleSince.current) return;
    if (insights.inFlight > 0 || insights.uploadingEvents === 0) setStale(false);
  }, [stale, insights]);

  // ---- reset ----

  const reset = useCallback(
    async (afterSignOut: boolean, keepWatches = false) => {
      period.current++;
      setWatches([]);
      if (afterSignOut) {
        setResumedCount(0);
        setStale(false);
      }
      await Promise.all([keepWatches ? null : stopAllWatches().catch(() => {}), revokeCameraSession()]);
    },
    [revokeCameraSession],
  );

  return useMemo(
    () => ({
      watches,
      startFolderWatch,
      stopFolderWatch,
      resumedCount,
      cameraSession,
      cameraStatus,
      setCameraSession,
      revokeCameraSession,
      staleShown: stale,
      sessionKnown,
      adoptWatches,
      reset,
    }),
    [
      watches,
      startFolderWatch,
      stopFolderWatch,
      resumedCount,
      cameraSession,
      cameraStatus,
      setCameraSession,
      revokeCameraSession,
      stale,
      sessionKnown,
      adoptWatches,
      reset,
    ],
  );
}
