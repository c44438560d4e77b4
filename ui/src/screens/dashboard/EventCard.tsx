// An event as a tile: cover, name and a line with its counts or its live upload progress. The
// counts are asked only once the tile nears the viewport, and again whenever its refresh key (the
// changes of the number of uploading events, throttled by the tiles) changes while it is shown.
import { memo, useEffect, useRef, useState } from "react";
import { eventStats } from "../../bridge/commands";
import type { EventLite } from "../../bridge/types";
import { mediaCounts, type MediaCounts } from "../../lib/format";
import type { DefaultCover } from "../../shell/appData";
import type { EventFigures } from "../../shell/insights";
import { cardMeta, eventStatsCache, focalPosition, monogram } from "./eventCard";
import { useInView } from "./useInView";
import { pictureUrl } from "../../lib/pictures";
import { releaseOnUnmount } from "../../media/releasePicture";

export interface EventCardProps {
  event: EventLite;
  live?: EventFigures;
  refreshKey: number;
  defaultCover: DefaultCover;
  onOpen: (event: EventLite) => void;
}

function Cover({ event, defaultCover }: { event: EventLite; defaultCover: DefaultCover }) {
  const own = pictureUrl(event.cover_url);
  const fallback = pictureUrl(defaultCover.url);
  // 0: the event's own cover, 1: the default cover, 2: the monogram.
  const [stage, setStage] = useState(own ? 0 : fallback ? 1 : 2);
  if (stage === 0 && own)
    return <img ref={releaseOnUnmount} className="evc-img" src={own} alt="" loading="lazy" onError={() => setStage(fallback ? 1 : 2)} />;
  if (stage <= 1 && fallback)
    return (
      <img ref={releaseOnUnmount}
        className="evc-img"
        src={fallback}
        alt=""
        loading="lazy"
        style={{ objectPosition: focalPosition(defaultCover.fx, defaultCover.fy) }}
        onError={() => setStage(2)}
      />
    );
  return (
    <span className="evc-mono" aria-hidden="true">
      {monogram(event.name)}
    </span>
  );
}

export const EventCard = memo(function EventCard({ event, live, refreshKey, defaultCover, onOpen }: EventCardProps) {
  const [ref, inView] = useInView<HTMLButtonElement>();
  const [counts, setCounts] = useState<{ id: string; value: MediaCounts } | null>(() => {
    const hit = eventStatsCache.get(event.id);
    return hit ? { id: event.id, value: hit } : null;
  });
  const asked = useRef<{ id: string; key: number } | null>(null);
  const shown = counts && counts.id === event.id ? counts.value : eventStatsCache.get(event.id);

  useEffect(() => {
    if (!inView) return;
    const id = event.id;
    const last = asked.current;
    if (shown && last && last.id === id && last.key === refreshKey) return;
    asked.current = { id, key: refreshKey };
    let current = true;
    eventStats(id).then(
      (st) => {
        const value = mediaCounts(st);
        eventStatsCache.set(id, value);
        if (current) setCounts({ id, value });
      },
      () => {},
    );
    return () => {
      current = false;
    };
    // `shown` is read for the decision only: an answer must not ask again.
  }, [inView, event.id, refreshKey]);

  const meta = cardMeta(event, shown, live);
  return (
    <button ref={ref} type="button" className="evc" onClick={() => onOpen(event)}>
      <span className="evc-cover">
        <Cover key={`${event.id}|${event.cover_url ?? ""}|${defaultCover.url}`} event={event} defaultCover={defaultCover} />
        {live?.active && (
          <span className="evc-bar" aria-hidden="true">
            <span style={{ width: `${live.pct}%` }} />
          </span>
        )}
      </span>
      <span className="evc-name" title={event.name} dir="auto">
        {event.name}
      </span>
      <span className={`evc-meta${meta.tone ? ` is-${meta.tone}` : ""}`}>{meta.text}</span>
    </button>
  );
});
