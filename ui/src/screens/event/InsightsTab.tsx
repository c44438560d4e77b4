// How an event is doing: its counters, what guests engaged with, and who downloaded what. A
// section the user may not see (or the platform does not offer) is left out quietly.
import { useState } from "react";
import { downloadActivity, eventEngagement, eventStats } from "../../bridge/commands";
import { useAsync } from "../../hooks/useAsync";
import { Chip, ErrorState, Icon, LoadingState, StatCard, Toggle, type ChipTone, type IconName } from "../../kit";
import { isAccessLost } from "../../lib/errors";
import { formatCount, formatDate, formatRelative } from "../../lib/format";
import { Segmented } from "./Segmented";
import type { EventTabProps } from "./TabPlaceholder";
import "./review.css";
import { pictureUrl } from "../../lib/pictures";
import { releaseOnUnmount } from "../../media/releasePicture";

type Rec = Record<string, unknown>;

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const rec = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});
const list = (v: unknown): Rec[] => (Array.isArray(v) ? v.filter((x): x is Rec => !!x && typeof x === "object") : []);
const s = (n: number) => (n === 1 ? "" : "s");

export const STAT_CARDS: ReadonlyArray<{ key: string; label: string; hint?: string }> = [
  { key: "total_media", label: "Total media", hint: "Photos + videos" },
  { key: "total_photos", label: "Photos" },
  { key: "total_videos", label: "Videos" },
  { key: "total_participants", label: "Participants", hint: "Guests joined" },
  { key: "unique_faces", label: "Unique faces", hint: "Distinct people" },
  { key: "total_faces_indexed", label: "Faces indexed" },
];

export const ROLE_CARDS: ReadonlyArray<{ key: string; label: string }> = [
  { key: "uploaded_media", label: "Uploaded" },
  { key: "indexed_media", label: "Indexed" },
  { key: "failed_media", label: "Failed" },
  { key: "deleted_media", label: "Deleted" },
  { key: "duplicate_media", label: "Duplicates" },
  { key: "total_downloads", label: "Downloads" },
  { key: "total_searches", label: "Searches" },
  { key: "storage_used_mb", label: "Storage (MB)" },
];

// A section the user may not see, or one the platform does not have, goes away without a word.
export const isHiddenError = (error: string | null): boolean =>
  error !== null && (isAccessLost(error) || /\b404\b/.test(error));

export const roleTone = (role: string): ChipTone =>
  role === "owner" || role === "admin" ? "amber" : role === "editor" ? "moss" : "neutral";

type Sort = "count" | "last";
const SORTS = [
  { value: "count" as const, label: "Most downloads" },
  { value: "last" as const, label: "Most recent" },
];

export function InsightsTab({ eventId }: Pick<EventTabProps, "eventId">) {
  const [sort, setSort] = useState<Sort>("count");
  const [includeStaff, setIncludeStaff] = useState(false);
  const [anonymize, setAnonymize] = useState(false);
  const stats = useAsync(() => eventStats<Rec | null>(eventId), [eventId]);
  const engagement = useAsync(() => eventEngagement<Rec | null>(eventId, 12), [eventId]);
  const activity = useAsync(
    () => downloadActivity<Rec | null>(eventId, { anonymize, sort, includeStaff, limit: 100, offset: 0 }),
    [eventId, anonymize, sort, includeStaff],
  );

  if (stats.loading) return <LoadingState label="Loading insights…" />;
  if (stats.error !== null) return <ErrorState message={stats.error} onRetry={stats.reload} />;
  if (!stats.data) return null;
  const st = rec(stats.data);
  const role = typeof st.stats_role === "string" && st.stats_role !== "" ? st.stats_role : null;
  const roleCards = ROLE_CARDS.filter((c) => num(st[c.key]));

  return (
    <div className="tabpane insights">
      <div className="insights-status">
        {st.indexing_complete === true ? <Chip tone="ok">Indexing complete</Chip> : <Chip tone="warn">Indexing in progress</Chip>}
        {role && (
          <span className="muted insights-role">
            role: <b>{role}</b>
          </span>
        )}
      </div>
      <div className="grid-stats insights-grid">
        {STAT_CARDS.filter((c) => num(st[c.key])).map((c) => (
          <StatCard key={c.key} value={formatCount(st[c.key])} label={c.label} hint={c.hint} />
        ))}
      </div>
      {roleCards.length > 0 && (
        <section className="ins-section">
          <h2 className="ins-heading">{role === "admin" ? "Admin insights" : "Owner insights"}</h2>
          <div className="grid-stats insights-grid">
            {roleCards.map((c) => (
              <StatCard key={c.key} value={formatCount(st[c.key])} label={c.label} />
            ))}
          </div>
        </section>
      )}
      <Engagement state={engagement} />
      <Downloads
        state={activity}
        sort={sort}
        onSort={setSort}
        includeStaff={includeStaff}
        onIncludeStaff={setIncludeStaff}
        anonymize={anonymize}
        onAnonymize={setAnonymize}
      />
    </div>
  );
}

interface Loaded {
  data: Rec | null | undefined;
  loading: boolean;
  error: string | null;
  reload: () => void;
}

function Engagement({ state }: { state: Loaded }) {
  if (isHiddenError(state.error)) return null;
  if (state.loading) return null;
  if (state.error !== null)
    return (
      <section className="ins-section">
        <h2 className="ins-heading">What landed</h2>
        <ErrorState message={state.error} onRetry={state.reload} />
      </section>
    );
  if (!state.data) return null;
  const e = rec(state.data);
  const totals = rec(e.totals);
  const rails: Array<{ icon: IconName; title: string; hint: string; items: Rec[] }> = [
    { icon: "download", title: "Top downloaded", hint: `${formatCount(totals.downloads ?? 0)} downloads`, items: list(e.top_downloaded) },
    { icon: "heart", title: "Top favorited", hint: `${formatCount(totals.favorites ?? 0)} favorites`, items: list(e.top_favorited) },
    { icon: "check-circle", title: "Most selected", hint: `${formatCount(totals.selections ?? 0)} selections`, items: list(e.top_selected) },
  ];
  const withContent = rails.filter((r) => r.items.length > 0);
  if (withContent.length === 0)
    return (
      <section className="ins-section">
        <h2 className="ins-heading">What landed</h2>
        <p className="muted">No downloads, favorites or selections yet — this fills in once the gallery is delivered.</p>
      </section>
    );
  const engaged = num(totals.engaged_photos) ? totals.engaged_photos : 0;
  return (
    <section className="ins-section">
      <h2 className="ins-heading">
        What landed{" "}
        <span className="muted ins-heading-note">
          · {formatCount(engaged)} photo{s(engaged)} got attention
        </span>
      </h2>
      <div className="eng-rails">
        {withContent.map((r) => (
          <EngagementRail key={r.title} {...r} />
        ))}
      </div>
    </section>
  );
}

function EngagementRail({ icon, title, hint, items }: { icon: IconName; title: string; hint: string; items: Rec[] }) {
  return (
    <div className="eng-rail">
      <div className="eng-rail-head">
        <Icon name={icon} size={16} />
        <span className="eng-rail-title">{title}</span>
        <span className="eng-rail-hint">{hint}</span>
      </div>
      {/* It scrolls sideways: a named stop of its own, so the keyboard can scroll it too. */}
      <div className="eng-rail-strip" role="region" aria-label={title} tabIndex={0}>
        {items.map((it, i) => {
          const thumb = pictureUrl(it.thumbnail_url);
          const c = num(it.count) ? it.count : 0;
          return (
            <div key={`${String(it.media_id)}-${i}`} className="eng-tile" title={`${c}×`}>
              {thumb ? (
                <img ref={releaseOnUnmount} src={thumb} alt="" loading="lazy" draggable={false} />
              ) : (
                <span className="eng-tile-fallback">
                  <Icon name="image" size={20} />
                </span>
              )}
              <span className="eng-tile-count">{formatCount(c)}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

interface DownloadsProps {
  state: Loaded;
  sort: Sort;
  onSort: (s: Sort) => void;
  includeStaff: boolean;
  onIncludeStaff: (v: boolean) => void;
  anonymize: boolean;
  onAnonymize: (v: boolean) => void;
}

function Downloads({ state, sort, onSort, includeStaff, onIncludeStaff, anonymize, onAnonymize }: DownloadsProps) {
  // The last good answer is kept by the loader, so a failed refresh still shows the table above
  // its error; a refresh under way shows neither.
  const hidden = isHiddenError(state.error);
  const showTable = !state.loading && !hidden && !!state.data;
  const showError = !state.loading && !hidden && state.error !== null;
  const d = rec(state.data);
  const clients = list(d.clients);
  const totalClients = num(d.total_clients) ? d.total_clients : 0;
  const totalDownloads = num(d.total_downloads) ? d.total_downloads : 0;
  return (
    <>
      {showTable && (
        <section className="ins-section">
          <h2 className="ins-heading">
            Who downloaded{" "}
            <span className="muted ins-heading-note">
              · {formatCount(totalClients)} client{s(totalClients)} · {formatCount(totalDownloads)} downloads
            </span>
          </h2>
          <div className="ins-controls">
            <Segmented<Sort> options={SORTS} value={sort} onChange={onSort} label="Sort downloads" />
            <label className="ins-toggle">
              <Toggle checked={includeStaff} onChange={onIncludeStaff} label="Include crew download rows" />
              <span>Include crew</span>
            </label>
            <label className="ins-toggle">
              <Toggle checked={anonymize} onChange={onAnonymize} label="Anonymise client names" />
              <span>Anonymise</span>
            </label>
          </div>
          {clients.length === 0 ? (
            <p className="muted">No one has downloaded from this event yet.</p>
          ) : (
            <div className="ins-table" role="table" aria-label="Downloads by client">
              <div className="ins-tr ins-th" role="row">
                <span role="columnheader">Client</span>
                <span role="columnheader">Downloads</span>
                <span role="columnheader">Photos</span>
                <span role="columnheader">Last download</span>
              </div>
              {clients.map((c, i) => {
                const name = typeof c.display_name === "string" ? c.display_name : "";
                const role = typeof c.user_role === "string" && c.user_role !== "" ? c.user_role : null;
                return (
                  <div key={`${c.user_id ?? "guest"}-${name}-${i}`} className="ins-tr" role="row">
                    <span role="cell" className="ins-client" title={name}>
                      <span className="ins-name" dir="auto">
                        {name}
                      </span>
                      {role && role !== "attendee" && <Chip tone={roleTone(role)}>{role}</Chip>}
                    </span>
                    <span role="cell">{formatCount(c.download_count)}</span>
                    <span role="cell" className="muted">
                      {formatCount(c.distinct_media_count)}
                    </span>
                    <span role="cell" title={formatDate(c.last_download_at)}>
                      {formatRelative(c.last_download_at)}
                    </span>
                  </div>
                );
              })}
            </div>
          )}
          {totalClients > clients.length && clients.length > 0 && (
            <p className="muted ins-more">
              Showing the top {clients.length} of {formatCount(totalClients)} clients.
            </p>
          )}
        </section>
      )}
      {showError && (
        <section className="ins-section">
          <h2 className="ins-heading">Who downloaded</h2>
          <ErrorState message={state.error!} onRetry={state.reload} />
        </section>
      )}
    </>
  );
}
