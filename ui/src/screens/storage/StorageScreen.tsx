// Plan storage and library counts. The counts come from the shell's storage figures, else from
// the photographer's profile; while neither has arrived the screen asks for the storage figures
// itself, so it can end in an error with a retry instead of waiting for ever.
import { useId } from "react";
import { plansMine, profileFull, storageUsage } from "../../bridge/commands";
import type { StorageUsage } from "../../bridge/types";
import { useAsync } from "../../hooks/useAsync";
import { Card, Chip, ErrorState, Icon, LoadingState, StatCard, UnavailableState } from "../../kit";
import { isServerDown } from "../../lib/errors";
import { formatBytes, formatCount } from "../../lib/format";
import { useAppData } from "../../shell/appData";
import { meterFigures, planLabel, storageCounts, type AccountPlan } from "../account/accountRules";
import "../account/account.css";

export interface PhotographerProfile {
  studio_name?: string;
  total_photos?: number;
  total_events?: number;
  total_bookings_completed?: number;
  total_reviews?: number;
  [key: string]: unknown;
}

const sizeText = (n: unknown) => formatBytes(n) || "0 B";

export function StorageMeter({ plan }: { plan: AccountPlan }) {
  const m = meterFigures(plan);
  const limit = plan.active_event_limit;
  return (
    <Card className={m.danger ? "storage-meter sm-danger" : "storage-meter"}>
      <div className="sm-top">
        <div>
          <span className="sm-used">{sizeText(m.used)}</span>
          <span className="sm-of">{" of " + sizeText(m.budget) + " used"}</span>
        </div>
        <Chip tone="amber">{planLabel(plan)}</Chip>
      </div>
      <div
        className="bar sm-bar"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(m.percent)}
        aria-label="Storage used"
      >
        <span className="bar-fill" style={{ width: `${m.percent}%` }} />
      </div>
      <div className="sm-foot">
        <span className="sm-remain">{sizeText(m.left) + " left"}</span>
        {typeof limit === "number" && (
          <span className="sm-limit">{`${formatCount(limit)} active event${limit === 1 ? "" : "s"} included`}</span>
        )}
      </div>
    </Card>
  );
}

export function StorageScreen() {
  const { isPhotographer, storage: shared } = useAppData();
  const titleId = useId();
  const profile = useAsync<PhotographerProfile | null>(
    () => (isPhotographer ? profileFull<PhotographerProfile>().then((p) => p ?? null) : Promise.resolve(null)),
    [isPhotographer],
  );
  const plan = useAsync<AccountPlan | null>(
    () =>
      plansMine<{ account_plan?: AccountPlan | null }>().then(
        (r) => r?.account_plan ?? null,
        (e: unknown) => {
          if (isServerDown(e)) throw e;
          return null;
        },
      ),
    [],
  );
  // Only while the shell has no figures: the screen's own ask, so a failure can be retried here.
  const needOwn = shared === null;
  const own = useAsync<StorageUsage | null>(() => (needOwn ? storageUsage().then((s) => s ?? null) : Promise.resolve(null)), [needOwn]);
  const storage = shared ?? own.data ?? null;
  const prof = profile.error === null ? (profile.data ?? null) : null;

  const reloadAll = () => {
    profile.reload();
    plan.reload();
    if (needOwn) own.reload();
  };

  const head = (
    <div className="page-head">
      <div>
        <h2 className="page-title" id={titleId}>Storage</h2>
        <p className="page-sub">Your library at a glance. Counts are reconciled from the backend.</p>
      </div>
    </div>
  );

  if (!storage && !prof) {
    const settled = !profile.loading && !own.loading && !plan.loading;
    if (!settled) return <div className="page page-narrow"><LoadingState label="Loading library…" /></div>;
    const why = own.error ?? profile.error ?? "The library figures could not be loaded.";
    return (
      <div className="page page-narrow">
        {head}
        <ErrorState message={why} onRetry={reloadAll} />
      </div>
    );
  }

  const counts = storageCounts(storage, prof);
  const photos = counts.media - counts.videos;
  const downRetrying = profile.retrying || plan.retrying;
  const planDown = plan.error !== null && isServerDown(plan.error);
  const down = downRetrying || planDown || (profile.error !== null && isServerDown(profile.error));

  // Nothing on this screen takes the focus: the page itself does, so the keyboard can scroll it
  // when long plan or studio texts make it taller than the window.
  return (
    <div className="page page-narrow" tabIndex={0} aria-labelledby={titleId}>
      {head}
      {plan.loading && !plan.data ? (
        <Card className="storage-meter">
          <span className="muted">Loading your plan…</span>
        </Card>
      ) : plan.data ? (
        <StorageMeter plan={plan.data} />
      ) : planDown ? null : (
        <Card className="storage-note">
          <p className="muted">
            Free plan — no account storage budget yet. Quorvane keeps originals + web variants for every photo on S3;
            upgrade to a plan to see your used vs. allowed budget here.
          </p>
          {isPhotographer && counts.events > 0 && (
            <p className="muted storage-note-more">Storage shown is for your own account. Studio plan storage isn't available here yet.</p>
          )}
        </Card>
      )}
      <div className="grid-stats">
        <StatCard
          accent
          icon={<Icon name="image" />}
          label="Media"
          value={formatCount(counts.media)}
          hint={counts.videos > 0 ? `${formatCount(photos)} photos · ${formatCount(counts.videos)} videos` : "Photos & videos"}
        />
        <StatCard icon={<Icon name="calendar" />} label="Events" value={formatCount(counts.events)} hint="Galleries created" />
        {prof && (
          <>
            <StatCard icon={<Icon name="check" />} label="Bookings" value={formatCount(prof.total_bookings_completed ?? 0)} hint="Completed" />
            <StatCard icon={<Icon name="star" />} label="Reviews" value={formatCount(prof.total_reviews ?? 0)} hint="From clients" />
          </>
        )}
      </div>
      {down && <UnavailableState retrying={downRetrying} onRetry={reloadAll} />}
    </div>
  );
}
