import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import { uploadQueueEvent } from "../../../bridge/commands";
import { eventJobs, type EventJobs } from "./queueRules";

const NONE: EventJobs = eventJobs([]);

// The selected event's own job list. One listing in flight at a time: a change that arrives while
// one runs asks once more when it ends, so replies never overtake each other and the last word is
// always the newest. Replies for an event no longer selected, or after unmount, are dropped.
// A listing of a large event is tens of thousands of jobs: it is summed up as it arrives, so only
// the rows shown outlive the reply, and drawn as a transition, so its rendering yields to input
// and never shares a task with the parse of the reply.
export function useEventJobs(eventId: string | null, trigger: unknown): { jobs: EventJobs; reload: () => void } {
  // Kept with the event it lists, so a list never shows under another event, not even for the
  // one render between a change of event and the effect that asks for the new one.
  const [listing, setListing] = useState<{ eventId: string | null; jobs: EventJobs }>({ eventId, jobs: NONE });
  const current = useRef<string | null>(eventId);
  const busy = useRef(false);
  const again = useRef(false);
  const alive = useRef(true);

  const ask = useCallback(() => {
    if (!alive.current) return;
    if (busy.current) {
      again.current = true;
      return;
    }
    const ev = current.current;
    if (!ev) return;
    busy.current = true;
    again.current = false;
    uploadQueueEvent(ev)
      .then(
        (list) => {
          if (!alive.current || current.current !== ev || !Array.isArray(list)) return;
          const jobs = eventJobs(list);
          startTransition(() => setListing({ eventId: ev, jobs }));
        },
        () => {},
      )
      .finally(() => {
        busy.current = false;
        if (again.current) ask();
      });
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    current.current = eventId;
    setListing({ eventId, jobs: NONE });
    ask();
  }, [eventId, ask]);

  const first = useRef(true);
  useEffect(() => {
    // The event's own effect already asked for the first snapshot.
    if (first.current) {
      first.current = false;
      return;
    }
    ask();
  }, [trigger, ask]);

  return { jobs: listing.eventId === eventId ? listing.jobs : NONE, reload: ask };
}
