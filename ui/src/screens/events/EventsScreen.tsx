// Every event of the user as tiles, with a search that is remembered across restarts.
import { useMemo, useState } from "react";
import type { EventLite } from "../../bridge/types";
import { Button, EmptyState, ErrorState, Icon, TextInput } from "../../kit";
import { formatCount } from "../../lib/format";
import { getPref, setPref } from "../../lib/prefs";
import { useAppData } from "../../shell/appData";
import { EventTiles, EventTileSkeletons } from "../dashboard/EventTiles";
import { useCreateEvent } from "./useCreateEvent";
import "../dashboard/dashboard.css";

export function matchingEvents(events: readonly EventLite[], query: string): EventLite[] {
  const q = query.trim().toLowerCase();
  return q ? events.filter((e) => (e.name ?? "").toLowerCase().includes(q)) : [...events];
}

export function EventsScreen() {
  const { events, eventsLoading, eventsError, reloadEvents } = useAppData();
  const [query, setQuery] = useState(() => getPref("eventsQuery"));
  const shown = useMemo(() => matchingEvents(events, query), [events, query]);
  const { openCreate, createDialog } = useCreateEvent();

  const onQuery = (text: string) => {
    setQuery(text);
    setPref("eventsQuery", text);
  };

  let body;
  if (eventsLoading) {
    body = <EventTileSkeletons count={8} className="evl-grid" />;
  } else if (eventsError) {
    body = <ErrorState message={eventsError} onRetry={reloadEvents} />;
  } else if (shown.length === 0) {
    body =
      query !== "" ? (
        <EmptyState icon={<Icon name="search" size={24} />} title="No matching events" message="Try a different search." />
      ) : (
        <EmptyState
          icon={<Icon name="calendar" size={24} />}
          title="No events yet"
          message="Create your first event to start delivering photos."
          action={{ label: "Create event", onClick: openCreate }}
        />
      );
  } else {
    body = <EventTiles events={shown} className="evl-grid" />;
  }

  return (
    <div className="page page-wide evl">
      <header className="page-head">
        <div>
          <h1 className="page-title">Events</h1>
          <p className="page-sub">
            {`${formatCount(events.length)} ${events.length === 1 ? "event" : "events"} — open one to view its gallery, people, and insights.`}
          </p>
        </div>
        <div className="page-actions evl-actions">
          <span className="evl-search">
            <Icon name="search" size={15} />
            <TextInput
              type="search"
              aria-label="Search events"
              placeholder="Search events…"
              value={query}
              onChange={(e) => onQuery(e.target.value)}
            />
          </span>
          <Button variant="ghost" icon={<Icon name="refresh" size={15} />} disabled={eventsLoading} onClick={reloadEvents}>
            Refresh
          </Button>
          <Button variant="primary" icon={<Icon name="plus" size={15} />} onClick={openCreate}>
            Create event
          </Button>
        </div>
      </header>
      {body}
      {createDialog}
    </div>
  );
}
