// The upload figures of every event, for the life of the page: a queue snapshot at start (and on
// `refresh`), then each progress event's payload in its place.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { uploadQueue } from "../bridge/commands";
import { onUploadProgress } from "../bridge/events";
import type { UploadProgress } from "../bridge/types";
import { deriveInsights, EMPTY_PROGRESS, progressFromJobs, type UploadInsights } from "./insights";

export function useUploadInsights(): UploadInsights {
  const [progress, setProgress] = useState<UploadProgress>(EMPTY_PROGRESS);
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

  return useMemo(() => deriveInsights(progress, refresh), [progress, refresh]);
}
