// Appearance, upload defaults and the application's facts. Each change writes only the one
// preference it changes, read afresh from storage, so a change made meanwhile elsewhere (another
// screen setting its own preference) is never overwritten by this screen's older copy.
import { useState, type ReactNode } from "react";
import { Icon, Select, Toggle, type IconName } from "../../kit";
import { readPrefs, setPref, type Prefs } from "../../lib/prefs";
import { THEME_CHOICES } from "../../lib/theme";
import { useAppData } from "../../shell/appData";
import { useTheme } from "../../shell/theme";
import { EventOptions } from "../events/options";
import { APP_VERSION, apiBaseShown, PARALLEL_UPLOADS } from "./appFacts";
import "../account/account.css";

const THEME_ICONS: Record<string, IconName> = { light: "sun", dark: "moon", system: "monitor" };

function Row({ name, desc, children }: { name: string; desc: string; children: ReactNode }) {
  return (
    <div className="set-row">
      <div className="set-label">
        <span className="set-name">{name}</span>
        <span className="set-desc">{desc}</span>
      </div>
      {children}
    </div>
  );
}

export function SettingsScreen() {
  const { events } = useAppData();
  const { mode, setMode } = useTheme();
  const [prefs, setPrefs] = useState<Prefs>(readPrefs);
  const uploadable = events.filter((e) => e.is_uploadable === true);

  const change = <K extends keyof Prefs & string>(key: K, value: Prefs[K]) => {
    setPref(key, value);
    setPrefs((p) => ({ ...p, [key]: value }));
  };

  return (
    <div className="page page-narrow">
      <div className="page-head">
        <div>
          <h2 className="page-title">Settings</h2>
          <p className="page-sub">Appearance, upload defaults, and app info.</p>
        </div>
      </div>
      <div className="settings-group">
        <Row name="Appearance" desc="Light, dark, or follow your OS.">
          <div className="segmented" role="group" aria-label="Theme">
            {THEME_CHOICES.map((c) => (
              <button
                key={c.mode}
                type="button"
                className={mode === c.mode ? "seg seg-on" : "seg"}
                aria-pressed={mode === c.mode}
                onClick={() => setMode(c.mode)}
              >
                <Icon name={THEME_ICONS[c.mode]} />
                {c.label}
              </button>
            ))}
          </div>
        </Row>
      </div>
      <div className="settings-group">
        <Row name="Default upload event" desc="Preselected on the Upload + Dashboard screens.">
          <Select
            className="settings-select"
            aria-label="Default upload event"
            value={typeof prefs.defaultEventId === "string" ? prefs.defaultEventId : ""}
            onChange={(e) => change("defaultEventId", e.target.value)}
          >
            <option value="">Most recent</option>
            <EventOptions events={uploadable} />
          </Select>
        </Row>
        <Row name="Confirm before deleting" desc="Ask before removing photos from a gallery.">
          <Toggle label="Confirm before deleting" checked={prefs.confirmDelete !== false} onChange={(v) => change("confirmDelete", v)} />
        </Row>
      </div>
      <div className="settings-group">
        <Row name="Parallel uploads" desc="Files streamed to S3 at once (memory stays flat).">
          <span className="set-value">{PARALLEL_UPLOADS}</span>
        </Row>
        <Row name="Backend" desc="API the desktop app talks to.">
          <span className="set-value set-mono">{apiBaseShown()}</span>
        </Row>
        <Row name="Version" desc="Quorvane Desktop.">
          <span className="set-value">{APP_VERSION}</span>
        </Row>
      </div>
    </div>
  );
}
