// The event tiles as the Dashboard's strip and the Events grid lay them out (the class says
// which), each opening its event, and the stand-ins shown while the events load.
import { useCallback } from "react";
import { useThrottledChanges } from "../../hooks/useThrottledChanges";
import type { EventLite } from "../../bridge/types";
import { Skeleton } from "../../kit";
import { useAppData } from "../../shell/appData";
import { useNav } from "../../shell/nav";
import { LIBRARY_EVERY_MS } from "../../shell/useSharedData";
import { EventCard } from "./EventCard";

export function EventTiles({ events, className }: { events: readonly EventLite[]; className: string }) {
  const { defaultCover, insights, libraryVersion } = useAppData();
  const { navigate } = useNav();
  // The counts are asked again as uploads start and end and as the library changes (a cloud import,
  // deletes). A watch fed a photo every few seconds flips the uploading count up and down with each
  // one: the tiles ask again at most as often as the library's figures are asked.
  const refreshKey = useThrottledChanges(`${insights.uploadingEvents} ${libraryVersion}`, LIBRARY_EVERY_MS);
  const openEvent = useCallback((ev: EventLite) => navigate({ name: "event", eventId: ev.id, eventName: ev.name }), [navigate]);
  return (
    <div className={className}>
      {events.map((ev) => (
        <EventCard
          key={ev.id}
          event={ev}
          live={insights.byEvent[ev.id]}
          refreshKey={refreshKey}
          defaultCover={defaultCover}
          onOpen={openEvent}
        />
      ))}
    </div>
  );
}

export function EventTileSkeletons({ count, className }: { count: number; className: string }) {
  return (
    <div className={className}>
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className="evc-skeleton">
          <Skeleton className="evc-skeleton-cover" radius={12} />
          <Skeleton height={13} width="70%" />
          <Skeleton height={11} width="40%" />
        </div>
      ))}
    </div>
  );
}
