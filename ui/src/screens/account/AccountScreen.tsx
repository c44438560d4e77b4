// The studio's identity as the platform knows it, and sign-out. Profile links open in the system
// browser only when they are plain web addresses; any other link is not shown.
import { useState } from "react";
import { profileFull, sessionInfo } from "../../bridge/commands";
import { useAsync } from "../../hooks/useAsync";
import { Button, Card, Chip, Icon, UnavailableState } from "../../kit";
import { isServerDown } from "../../lib/errors";
import { formatDate } from "../../lib/format";
import { openUrl, openWebPath } from "../../lib/links";
import { useAppData } from "../../shell/appData";
import { accountInitials, identityChips, profileLinks } from "./accountRules";
import type { PhotographerProfile } from "../storage/StorageScreen";
import "./account.css";
import { pictureUrl } from "../../lib/pictures";

interface FullProfile extends PhotographerProfile {
  logo_url?: string | null;
  cover_photo_url?: string | null;
  city?: string | null;
  experience_years?: number | null;
  created_at?: string | null;
  bio?: string | null;
  specializations?: unknown;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");


export function AccountScreen() {
  const { isPhotographer, profile: appProfile, role, signOut } = useAppData();
  const profile = useAsync<FullProfile | null>(
    () => (isPhotographer ? profileFull<FullProfile>().then((p) => p ?? null) : Promise.resolve(null)),
    [isPhotographer],
  );
  const session = useAsync(() => sessionInfo(), []);
  const [signingOut, setSigningOut] = useState(false);
  const [brokenPicture, setBrokenPicture] = useState("");

  const prof = profile.error === null ? (profile.data ?? null) : null;
  const name = str(prof?.studio_name) || str(appProfile?.name) || "Quorvane";
  const picture = pictureUrl(str(prof?.logo_url).trim()) ?? pictureUrl(str(prof?.cover_photo_url).trim()) ?? "";
  const chips = identityChips(role, appProfile?.plan, prof);
  const specializations = Array.isArray(prof?.specializations)
    ? (prof!.specializations as unknown[]).filter((s): s is string => typeof s === "string" && s !== "")
    : [];
  const links = profileLinks(prof);
  const userId = session.data?.user_id;

  const meta: string[] = [];
  if (str(prof?.city)) meta.push(str(prof?.city));
  if (typeof prof?.experience_years === "number") meta.push(`${prof.experience_years} yrs exp`);
  if (str(prof?.created_at)) meta.push("Member since " + formatDate(prof?.created_at));
  if (!prof && userId) meta.push("Account #" + userId);

  const down = profile.retrying || (profile.error !== null && isServerDown(profile.error));
  const manageOnWeb = () => void openWebPath("/account").catch(() => {});

  const doSignOut = async () => {
    setSigningOut(true);
    // The shell shows the sign-in screen once the session is gone; only a failure comes back here.
    const ok = await signOut();
    if (!ok) setSigningOut(false);
  };

  return (
    <div className="page page-narrow">
      <div className="page-head">
        <div>
          <h2 className="page-title">Account</h2>
          <p className="page-sub">Your studio identity, verification, and session.</p>
        </div>
        <div className="page-actions">
          <Button variant="ghost" icon={<Icon name="external-link" />} onClick={manageOnWeb}>
            Manage on web
          </Button>
        </div>
      </div>

      <Card className="acct-head">
        <div className="acct-avatar">
          {picture && picture !== brokenPicture ? (
            <img src={picture} alt="" onError={() => setBrokenPicture(picture)} />
          ) : (
            <span>{accountInitials(name)}</span>
          )}
        </div>
        <div className="acct-id">
          <div className="acct-name" title={name} dir="auto">
            {name}
          </div>
          {chips.length > 0 && (
            <div className="acct-chips">
              {chips.map((c, i) => (
                <Chip key={i} tone={c.tone}>
                  {c.label}
                </Chip>
              ))}
            </div>
          )}
          {meta.length > 0 && <div className="acct-meta">{meta.join(" · ")}</div>}
        </div>
      </Card>

      {down && <UnavailableState retrying={profile.retrying} onRetry={profile.reload} />}

      {str(prof?.bio) && (
        <Card className="acct-bio">
          <p>{str(prof?.bio)}</p>
        </Card>
      )}
      {specializations.length > 0 && (
        <Card className="acct-card">
          <h3 className="acct-h3">Specializations</h3>
          <div className="acct-chips">
            {specializations.map((s, i) => (
              <Chip key={i}>{s}</Chip>
            ))}
          </div>
        </Card>
      )}
      {links.length > 0 && (
        <Card className="acct-card">
          <h3 className="acct-h3">Links</h3>
          <div className="acct-links">
            {links.map((l) => (
              <button key={l.label} type="button" className="acct-link" onClick={() => void openUrl(l.url).catch(() => {})}>
                <Icon name="external-link" size={14} />
                {l.label}
              </button>
            ))}
          </div>
        </Card>
      )}

      <Card className="acct-danger">
        <div>
          <div className="acct-danger-title">Sign out</div>
          <div className="muted">Clears the session on this device. Your upload queue is preserved.</div>
        </div>
        <Button variant="danger" icon={<Icon name="log-out" />} loading={signingOut} onClick={() => void doSignOut()}>
          Sign out
        </Button>
      </Card>

      <p className="acct-fallback muted">
        <Icon name="image" size={15} />
        Full profile editing lives on the web — use "Manage on web".
      </p>
    </div>
  );
}
