// The selected event's staged review batch. The native side keeps it (so it survives leaving the
// screen and restarting); this mirrors it, adds selections to it, checks them against the
// platform and starts the upload. Answers for an event no longer shown, or after the screen went
// away, are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  checkDuplicates,
  importPaths,
  stagedAdd,
  stagedClear,
  stagedList,
  stagedMarkDuplicates,
  stagedRemove,
  stagePaths,
} from "../../bridge/commands";
import type { StagedRow } from "../../bridge/types";
import { errorText } from "../../lib/errors";
import { uploadHandoff } from "../../lib/uploadHandoff";
import type { ToastKind } from "../../shell/toast";
import {
  addedToast,
  droppedToast,
  duplicatesAmong,
  duplicatesToast,
  dupMarkPaths,
  importAnswer,
  nothingNewToast,
  notQueuedReason,
  notQueuedToast,
  rehydrated,
  stagedFiles,
  startToast,
  targetText,
} from "./uploadRules";

export interface BatchTarget {
  eventId: string;
  eventName: string;
  albumId: number | null;
  albumName: string | null;
}

export interface StagedBatch {
  rows: StagedRow[];
  scanning: boolean;
  starting: boolean;
  addSelection: (paths: string[]) => Promise<void>;
  remove: (row: StagedRow) => void;
  clear: () => void;
  start: () => void;
}

type Notify = (kind: ToastKind, message: string) => void;

// `onAlbum` hears the batch's collection whenever the native side answers it (null = whole event).
export function useStagedBatch(target: BatchTarget, notify: Notify, onAlbum: (albumId: number | null) => void): StagedBatch {
  const { eventId } = target;
  const [rows, setRowsState] = useState<StagedRow[]>([]);
  const albumHeard = useRef(onAlbum);
  albumHeard.current = onAlbum;
  const [scans, setScans] = useState(0);
  const [starting, setStarting] = useState(false);

  const rowsRef = useRef<StagedRow[]>([]);
  const setRows = useCallback((next: StagedRow[]) => {
    rowsRef.current = next;
    setRowsState(next);
  }, []);
  const targetRef = useRef(target);
  targetRef.current = target;
  const alive = useRef(true);
  const startingRef = useRef(false);
  // Paths handed to a start that has not answered yet: a selection dropped meanwhile is shown
  // without them, and only they leave the batch once the start answers.
  const inStart = useRef<ReadonlySet<string>>(new Set());
  // The Dashboard's hand-off is taken once per visit; a second run of the first effect waits for
  // the same staging.
  const handoff = useRef<Promise<void> | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const current = useCallback((id: string) => alive.current && targetRef.current.eventId === id, []);
  const shown = useCallback(
    (list: StagedRow[]) => (inStart.current.size === 0 ? list : list.filter((r) => !inStart.current.has(r.path))),
    [],
  );

  // Reads the batch again; resolves with the rows it answered (null when it failed or the answer
  // is no longer wanted).
  // `quiet` leaves the count of rows whose files were deleted to the caller's own toast.
  const rehydrate = useCallback(
    async (id: string, keepAlbum = false, quiet = false): Promise<StagedRow[] | null> => {
      let answer: unknown;
      try {
        answer = await stagedList(id);
      } catch {
        return null;
      }
      if (!current(id)) return null;
      const r = rehydrated(answer);
      setRows(shown(r.rows));
      if (!keepAlbum) albumHeard.current(r.albumId);
      if (r.dropped > 0 && !quiet) notify("info", droppedToast(r.dropped));
      return r.rows;
    },
    [current, notify, setRows, shown],
  );

  useEffect(() => {
    // Another event's rows never stand under this one's name, not even until its answer.
    setRows([]);
    albumHeard.current(null);
    if (!eventId) return;
    if (handoff.current === null) {
      const taken = uploadHandoff.take();
      handoff.current =
        taken && taken.eventId === eventId && taken.paths.length > 0
          ? stagePaths(taken.paths)
              .then((found) => {
                const files = stagedFiles(found);
                if (files.length > 0) return stagedAdd(eventId, targetRef.current.eventName, files, null, null);
              })
              .then(
                () => {},
                () => {},
              )
          : Promise.resolve();
    }
    let live = true;
    handoff.current.then(() => {
      if (live) void rehydrate(eventId);
    });
    return () => {
      live = false;
    };
  }, [eventId, rehydrate, setRows]);

  const addSelection = useCallback(
    async (paths: string[]) => {
      const t = targetRef.current;
      if (!t.eventId) {
        notify("error", "Pick a target event first.");
        return;
      }
      const id = t.eventId;
      setScans((n) => n + 1);
      try {
        const found = stagedFiles(await stagePaths(paths));
        if (!current(id)) return;
        if (found.length === 0) {
          notify("info", "No photos or videos found in that selection.");
          return;
        }
        const have = new Set(rowsRef.current.map((r) => r.path));
        const fresh = found.filter((f) => !have.has(f.path));
        if (fresh.length === 0) {
          notify("info", "Those files are already staged for review.");
          return;
        }
        const now = targetRef.current;
        await stagedAdd(id, now.eventName, fresh, now.albumId, now.albumId === null ? null : now.albumName);
        const after = (await rehydrate(id)) ?? rowsRef.current;
        if (!current(id)) return;
        notify("success", addedToast(fresh.length, found.length));

        // Only the new files are offered to the platform's check; the mark replaces every flag of
        // the batch, so it carries the rows already marked too.
        try {
          const answer = await checkDuplicates(
            id,
            fresh.map((f) => ({ filename: f.name, size: f.size_bytes })),
          );
          if (!current(id)) return;
          const dupes = duplicatesAmong(fresh, answer);
          if (dupes.length === 0) return;
          await stagedMarkDuplicates(id, dupMarkPaths(after, dupes));
          await rehydrate(id);
          if (current(id)) notify("info", duplicatesToast(dupes.length));
        } catch {
          // unchecked files simply stay unmarked
        }
      } catch (e) {
        if (current(id)) notify("error", `Couldn't scan selection: ${errorText(e)}`);
      } finally {
        if (alive.current) setScans((n) => n - 1);
      }
    },
    [current, notify, rehydrate],
  );

  const remove = useCallback(
    (row: StagedRow) => {
      const id = targetRef.current.eventId;
      if (!id) return;
      setRows(rowsRef.current.filter((r) => r.path !== row.path));
      stagedRemove(id, row.path).catch(() => {});
    },
    [setRows],
  );

  const clear = useCallback(() => {
    const id = targetRef.current.eventId;
    if (!id) return;
    setRows([]);
    stagedClear(id, null).catch(() => {});
  }, [setRows]);

  const start = useCallback(() => {
    const t = targetRef.current;
    const id = t.eventId;
    if (!id || startingRef.current) return;
    const kept = rowsRef.current;
    const go = kept.filter((r) => !r.is_duplicate);
    if (go.length === 0) return;
    const skipped = kept.length - go.length;
    const eventName = t.eventName || id;
    const albumName = t.albumId === null ? null : t.albumName;

    startingRef.current = true;
    inStart.current = new Set(kept.map((r) => r.path));
    setStarting(true);
    setRows([]);

    const done = () => {
      startingRef.current = false;
      inStart.current = new Set();
      if (alive.current) setStarting(false);
    };
    importPaths(
      go.map((r) => r.path),
      id,
      eventName,
      t.albumId,
    ).then(
      (result) => {
        const started = inStart.current;
        done();
        const answer = importAnswer(result);
        const tell = (gone: number) => {
          if (answer.failed > 0)
            notify("error", notQueuedToast(answer.failed, go.length, notQueuedReason(answer.firstFailure), gone));
          else if (answer.queued === 0) notify("info", nothingNewToast(eventName, go.length));
          else notify("success", startToast(go.length, targetText(eventName, albumName), skipped));
        };
        if (!alive.current) return tell(0);
        // What could not be queued stays for another "Upload"; without the list of those files,
        // every started row stays.
        const failed = answer.failedPaths === null ? started : new Set(answer.failedPaths);
        // Only what was started and queued leaves the batch (its duplicates too): files dropped
        // while the start was on its way stay for review.
        const leaving = [...started].filter((p) => !failed.has(p));
        if (current(id)) {
          const back = kept.filter((r) => started.has(r.path) && failed.has(r.path));
          const later = rowsRef.current.filter((r) => !started.has(r.path));
          setRows([...back, ...later]);
        }
        // One answer, one toast, told once the batch was read again: the rows it says stay are the
        // ones shown, and files no longer found (which the batch drops) are counted in it.
        const reread = async () => {
          if (leaving.length > 0) await stagedClear(id, leaving).catch(() => {});
          // The emptied batch keeps the collection chosen for the next card.
          const answered = current(id) ? await rehydrate(id, true, answer.failed > 0) : null;
          const still = answered === null ? null : new Set(answered.map((r) => r.path));
          tell(still === null ? 0 : kept.filter((r) => failed.has(r.path) && !still.has(r.path)).length);
        };
        void reread();
      },
      (e) => {
        done();
        if (!alive.current) return;
        notify("error", `Couldn't start upload: ${errorText(e)}`);
        void rehydrate(id).then((answered) => {
          if (answered === null && current(id) && rowsRef.current.length === 0) setRows(kept);
        });
      },
    );
  }, [current, notify, rehydrate, setRows]);

  return useMemo(
    () => ({ rows, scanning: scans > 0, starting, addSelection, remove, clear, start }),
    [rows, scans, starting, addSelection, remove, clear, start],
  );
}
