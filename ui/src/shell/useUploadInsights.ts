// The upload figures of every event, for the life of the page: a queue snapshot at start (and on
// `refresh`), then each progress event's payload in its place.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { uploadQueue } from "../bridge/commands";
import { onUploadProgress } from "../bridge/events";
import type { UploadProgress } from "../bridge/types";
import { deriveInsights, EMPTY_PROGRESS, progressFromJobs, SessionSpeed, type UploadInsights } from "./insights";

export function useUploadInsights(): UploadInsights {
  const [progress, setProgress] = useState<UploadProgress>(EMPTY_PROGRESS);
  const speed = useRef(new SessionSpeed());
  const [sessionSpeed, setSessionSpeed] = useState(0);
  // Counts every change; a snapshot asked before a progress event arrived is older than it.
  const version = useRef(0);
  const alive = useRef(true);

  const refresh = useCallback(() => {
    const asked = version.current;
    uploadQueue().then(
      (jobs) => {
        if (!alive.current || version.current !== asked || !Array.isArray(jobs)) return;
        version.current++;
        setProgress(progressFromJobs(jobs));
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    let unlisten: (() => void) | undefined;
    let gone = false;
    onUploadProgress((payload) => {
      if (gone || !payload || typeof payload !== "object") return;
      version.current++;
      setProgress(payload);
      const p = payload as Partial<UploadProgress>;
      const speedMbps = typeof p.speed_mbps === "number" && Number.isFinite(p.speed_mbps) ? p.speed_mbps : 0;
      const inFlight = typeof p.in_flight === "number" && Number.isFinite(p.in_flight) ? p.in_flight : 0;
      setSessionSpeed(speed.current.add(speedMbps, inFlight, performance.now()));
    }).then(
      (off) => {
        if (gone) off();
        else unlisten = off;
      },
      () => {},
    );
    refresh();
    return () => {
      gone = true;
      alive.current = false;
      unlisten?.();
    };
  }, [refresh]);

  return useMemo(() => deriveInsights(progress, refresh, sessionSpeed), [progress, refresh, sessionSpeed]);
}
