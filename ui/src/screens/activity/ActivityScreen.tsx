// The feed of what happened across the user's events, 30 entries a page, more as the end of the
// list comes into view. One load at a time: a load asked while another runs is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { activityList } from "../../bridge/commands";
import { useInfiniteScroll } from "../../hooks/useInfiniteScroll";
import { Button, Card, Chip, EmptyState, ErrorState, Icon, LoadingState, Spinner } from "../../kit";
import { errorText } from "../../lib/errors";
import { formatRelative } from "../../lib/format";
import { ACTIVITY_PAGE, activityLabel, activityTone } from "../account/accountRules";
import "../account/account.css";

export interface ActivityEntry {
  id?: string | number;
  type?: string;
  message?: string | null;
  created_at?: string;
  actor_role?: string | null;
}

interface FeedState {
  entries: ActivityEntry[];
  offset: number;
  hasMore: boolean;
  loading: boolean;
  loadingMore: boolean;
  error: string | null;
}

const START: FeedState = { entries: [], offset: 0, hasMore: false, loading: true, loadingMore: false, error: null };

function entriesOf(reply: unknown): ActivityEntry[] {
  const items = (reply as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? items.filter((e): e is ActivityEntry => typeof e === "object" && e !== null) : [];
}

export function ActivityScreen() {
  const [feed, setFeed] = useState<FeedState>(START);
  const busy = useRef(false);
  const offset = useRef(0);
  // Bumped when the screen mounts and unmounts: a reply from an earlier mount is dropped.
  const mount = useRef(0);

  const load = useCallback((fromStart: boolean) => {
    if (busy.current) return;
    busy.current = true;
    const mine = mount.current;
    const at = fromStart ? 0 : offset.current;
    setFeed((f) => (fromStart ? { ...f, loading: true, error: null } : { ...f, loadingMore: true }));
    activityList(ACTIVITY_PAGE, at).then(
      (reply) => {
        if (mine !== mount.current) return;
        busy.current = false;
        const got = entriesOf(reply);
        offset.current = at + got.length;
        setFeed((f) => ({
          entries: fromStart ? got : [...f.entries, ...got],
          offset: at + got.length,
          hasMore: got.length === ACTIVITY_PAGE,
          loading: false,
          loadingMore: false,
          error: null,
        }));
      },
      (e: unknown) => {
        if (mine !== mount.current) return;
        busy.current = false;
        setFeed((f) => ({ ...f, loading: false, loadingMore: false, error: errorText(e) }));
      },
    );
  }, []);

  useEffect(() => {
    mount.current++;
    busy.current = false;
    load(true);
    return () => {
      mount.current++;
    };
  }, [load]);

  const sentinel = useInfiniteScroll(() => load(false), feed.hasMore && !feed.loadingMore && !feed.loading && feed.error === null);

  let body;
  if (feed.loading) body = <LoadingState label="Loading activity…" />;
  else if (feed.error !== null) body = <ErrorState message={feed.error} onRetry={() => load(true)} />;
  else if (feed.entries.length === 0)
    body = <EmptyState icon={<Icon name="clock" size={26} />} title="No activity yet" message="Actions on your events will show up here." />;
  else
    body = (
      <Card pad={false}>
        <ul className="act-list">
          {feed.entries.map((e, i) => {
            const tone = activityTone(e.type);
            const label = activityLabel(e.type);
            return (
              <li className="act-item" key={`${e.id ?? "x"}-${i}`}>
                <span className={`act-dot dot-${tone}`} aria-hidden="true" />
                <div className="act-body">
                  <div className="act-line">
                    <span className="act-msg" title={e.message || label} dir="auto">
                      {e.message || label}
                    </span>
                    <span className="act-time">{formatRelative(e.created_at)}</span>
                  </div>
                  <div className="act-meta">
                    {label && <Chip tone={tone}>{label}</Chip>}
                    {e.actor_role && (
                      <span className="act-role" dir="auto">
                        {e.actor_role}
                      </span>
                    )}
                  </div>
                </div>
              </li>
            );
          })}
        </ul>
        <div className="load-sentinel" ref={sentinel}>
          {feed.loadingMore && <Spinner size={18} />}
        </div>
      </Card>
    );

  return (
    <div className="page page-narrow">
      <div className="page-head">
        <div>
          <h2 className="page-title">Activity</h2>
          <p className="page-sub">Uploads, downloads, joins, and edits across your events.</p>
        </div>
        <div className="page-actions">
          <Button variant="ghost" icon={<Icon name="refresh" />} disabled={feed.loading} onClick={() => load(true)}>
            Refresh
          </Button>
        </div>
      </div>
      {body}
    </div>
  );
}
