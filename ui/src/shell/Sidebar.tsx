// The sidebar: the brand, the entries the user may see, and at the foot whom they work for, the
// library figures and the theme switch.
import { formatCount, LOGO_PATH } from "../lib/format";
import { navKeyOfRoute } from "../lib/nav";
import { Icon, Select, type IconName } from "../kit";
import { useAppData } from "./appData";
import { useNav } from "./nav";
import { canSeeSidebarEntry, pageId, sidebarEntries, studioLabel } from "./session";
import { useTheme } from "./theme";

const ICONS: Record<string, IconName> = {
  dashboard: "dashboard",
  events: "calendar",
  upload: "upload",
  camera: "camera",
  lightroom: "plug",
  activity: "zap",
  storage: "hard-drive",
  pro: "sparkles",
  settings: "settings",
  account: "user",
};

export function Sidebar() {
  const data = useAppData();
  const { route, goTab } = useNav();
  const { theme, toggle } = useTheme();
  const current = navKeyOfRoute(route);
  const rights = { isPhotographer: data.isPhotographer, isCrew: data.isCrew, canUpload: data.canUpload };
  const inFlight = data.insights.inFlight;
  const dark = theme === "dark";

  return (
    <nav className="sb" aria-label="Primary">
      <div className="sb-brand">
        <img src={LOGO_PATH} alt="" width={28} height={28} className="sb-logo" />
        <span className="sb-lockup">
          <span className="sb-name">Quorvane</span>
          <span className="sb-tag">Studio</span>
        </span>
      </div>

      <ul className="sb-tabs">
        {sidebarEntries
          .filter((e) => canSeeSidebarEntry(e, rights))
          .map((e) => {
            const active = e.id === current;
            return (
              <li key={e.id}>
                <button
                  type="button"
                  className={active ? "sb-tab sb-tab-active" : "sb-tab"}
                  aria-current={active ? "page" : undefined}
                  onClick={() => goTab(e.id)}
                >
                  <Icon name={ICONS[e.id]} size={18} />
                  <span className="sb-label">{e.label}</span>
                  {e.id === "upload" && inFlight > 0 && (
                    <span className="sb-badge" aria-label={`${inFlight} uploading`}>
                      {formatCount(inFlight)}
                    </span>
                  )}
                </button>
              </li>
            );
          })}
      </ul>

      <div className="sb-foot">
        {data.managedPages.length > 0 && <ActingSelector />}
        <div className="sb-library" title="Library overview">
          <span className="sb-library-title">Library</span>
          {/* Until the figures are known (a failing storage call keeps the last ones) nothing, not zeros. */}
          {data.storage && (
            <span className="sb-library-figures">
              {formatCount(data.storage.media ?? 0)} media · {formatCount(data.storage.events ?? 0)} events
            </span>
          )}
        </div>
        <button
          type="button"
          className="sb-theme"
          aria-label={dark ? "Switch to light mode" : "Switch to dark mode"}
          onClick={toggle}
        >
          <Icon name={dark ? "sun" : "moon"} size={16} />
          <span>{dark ? "Light mode" : "Dark mode"}</span>
        </button>
      </div>
    </nav>
  );
}

export function ActingSelector() {
  const { managedPages, isPhotographer, actingPhotographerId, actingStudio, setActingPhotographerId } = useAppData();
  if (managedPages.length === 0) return null;
  const plain = managedPages.length === 1 && !isPhotographer;
  return (
    <div className="sb-acting">
      <span className="sb-acting-label">Working for</span>
      {plain ? (
        <span className="sb-acting-name" title={studioLabel(managedPages[0])} dir="auto">
          {studioLabel(managedPages[0])}
        </span>
      ) : (
        <Select
          aria-label="Studio you're working for"
          title={actingStudio ? studioLabel(actingStudio) : "Yourself"}
          value={actingPhotographerId ?? ""}
          onChange={(e) => setActingPhotographerId(e.target.value === "" ? null : e.target.value)}
        >
          {isPhotographer && <option value="">Myself</option>}
          {managedPages.map((p) => (
            <option key={pageId(p)} value={pageId(p)} dir="auto">
              {studioLabel(p)}
            </option>
          ))}
        </Select>
      )}
    </div>
  );
}
