// The photographer packages on offer and the one that is active; checkout happens in the browser.
import { packagesCatalog, proStatus } from "../../bridge/commands";
import { useAsync } from "../../hooks/useAsync";
import { Button, Card, Chip, ErrorState, Icon, LoadingState } from "../../kit";
import { isAccessLost } from "../../lib/errors";
import { formatDate } from "../../lib/format";
import { openWebPath } from "../../lib/links";
import { useAppData } from "../../shell/appData";
import { PhotographerFeatureNotice } from "../PhotographerFeatureNotice";
import { badgeLabel, formatRupees, PACKAGES_ROLE_SCOPE, sortedPackages, type CatalogPackage } from "../account/accountRules";
import "../account/account.css";

interface ProStatus {
  active?: boolean;
  display_name?: string | null;
  package_key?: string | null;
  expires_at?: string | null;
}

const GO_PRO_PATH = "/photographer/go-pro";

function Head({ subtitle }: { subtitle: string }) {
  return (
    <div className="page-head">
      <div>
        <h2 className="page-title">Pro Plans</h2>
        <p className="page-sub">{subtitle}</p>
      </div>
    </div>
  );
}

function perksOf(p: CatalogPackage): string[] {
  return Array.isArray(p.perks) ? p.perks.filter((x): x is string => typeof x === "string") : [];
}

export function ProPlansScreen() {
  const { isPhotographer } = useAppData();
  const catalog = useAsync<CatalogPackage[]>(
    () => (isPhotographer ? packagesCatalog(PACKAGES_ROLE_SCOPE).then(sortedPackages) : Promise.resolve([])),
    [isPhotographer],
  );
  const status = useAsync<ProStatus | null>(
    () => (isPhotographer ? proStatus<ProStatus>().then((s) => s ?? null, () => null) : Promise.resolve(null)),
    [isPhotographer],
  );

  if (!isPhotographer || (catalog.error !== null && isAccessLost(catalog.error)))
    return (
      <div className="page page-wide">
        <Head subtitle="Studio plans for photographers." />
        <PhotographerFeatureNotice feature="Pro Plans" icon="sparkles" />
      </div>
    );

  const active = status.data?.active === true ? status.data : null;
  const packages = catalog.data ?? [];

  return (
    <div className="page page-wide">
      <Head subtitle="Unlock higher upload limits, white-label delivery, and priority face-search." />
      {catalog.loading ? (
        <LoadingState label="Loading plans…" />
      ) : catalog.error !== null ? (
        <ErrorState message={catalog.error} onRetry={catalog.reload} />
      ) : (
        <>
          {active && (
            <Card className="pro-active">
              <span className="pro-active-icon" aria-hidden="true">
                <Icon name="sparkles" size={20} />
              </span>
              <div>
                <div className="pro-active-name">{"You're on " + (active.display_name || active.package_key || "Pro")}</div>
                {active.expires_at && <div className="muted">{"Renews / expires " + formatDate(active.expires_at)}</div>}
              </div>
            </Card>
          )}
          <div className="plan-grid">
            {packages.map((p) => {
              const badge = badgeLabel(p.badge);
              const current = active !== null && !!active.package_key && active.package_key === p.key;
              const days = typeof p.duration_days === "number" ? p.duration_days : 0;
              return (
                <Card key={p.key} className={badge ? "plan plan-hi" : "plan"}>
                  <div className="plan-top">
                    <span className="plan-name">{p.display_name}</span>
                    {badge && <Chip tone="amber">{badge}</Chip>}
                  </div>
                  {p.tagline && <p className="muted plan-tagline">{p.tagline}</p>}
                  <div className="plan-price">
                    <span className="plan-amount">{"₹" + formatRupees(p.price_rupees)}</span>
                    {days > 0 && <span className="plan-days">{"/ " + days + "d"}</span>}
                  </div>
                  <ul className="plan-perks">
                    {perksOf(p).map((perk, i) => (
                      <li key={i}>
                        <Icon name="check" size={15} />
                        <span>{perk}</span>
                      </li>
                    ))}
                  </ul>
                  {current ? (
                    <Button block disabled>
                      Current plan
                    </Button>
                  ) : (
                    <Button
                      block
                      variant={badge ? "accent" : "primary"}
                      icon={<Icon name="external-link" />}
                      onClick={() => void openWebPath(GO_PRO_PATH).catch(() => {})}
                    >
                      Upgrade in browser
                    </Button>
                  )}
                </Card>
              );
            })}
          </div>
          <p className="plan-hint muted">
            Payments are handled securely in your browser (Razorpay). The desktop app opens the checkout page — your studio
            desk stays signed in.
          </p>
        </>
      )}
    </div>
  );
}
