// The watch-folder panel: folders whose new files are queued for an event while the application
// runs. It keeps no list of its own; the watches are the shell's, which also refreshes their
// counters. Three forms: full (Upload screen), compact (Dashboard) and bound to one event.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { albumsList } from "../../bridge/commands";
import { dialogOpen, dialogPaths } from "../../bridge/plugins";
import { useAsync } from "../../hooks/useAsync";
import { Button, Card, Field, Icon, Modal, Select } from "../../kit";
import { errorText } from "../../lib/errors";
import { formatCount } from "../../lib/format";
import { useAppData } from "../../shell/appData";
import type { WatchEntry } from "../../shell/insights";
import { useToast } from "../../shell/toast";
import { AlbumOptions, EventOptions } from "./options";
import "./events.css";

export interface AutoImportPanelProps {
  disabled?: boolean;
  // The Dashboard's card.
  compact?: boolean;
  // The event page's form: only this event's watches, and new ones feed it.
  boundEventId?: string;
  boundEventName?: string;
}

const s = (n: number) => (n === 1 ? "" : "s");

export function watchSummary(
  w: Pick<WatchEntry, "eventName" | "albumName" | "pickedUp" | "skipped" | "failed">,
  showEvent: boolean,
): string {
  let t = showEvent ? `→ ${w.eventName}${w.albumName ? ` / ${w.albumName}` : ""}` : `→ ${w.albumName ? w.albumName : "Whole event"}`;
  t += ` · ${formatCount(w.pickedUp)} picked up`;
  if (w.skipped > 0) t += ` · ${formatCount(w.skipped)} skipped`;
  if (w.failed > 0) t += ` · ${formatCount(w.failed)} couldn’t be queued`;
  return t;
}

export const WAITING_TEXT = "Folder not found — waiting for it to come back";

// Toasts after starting watches on the chosen folders.
export function startToasts(
  successes: number,
  failures: string[],
  target: string,
): Array<{ kind: "success" | "info" | "error"; message: string }> {
  const out: Array<{ kind: "success" | "info" | "error"; message: string }> = [];
  if (successes > 0) out.push({ kind: "success", message: `Watching ${successes} folder${s(successes)} → ${target}` });
  if (failures.length > 0)
    out.push({
      kind: successes === 0 ? "error" : "info",
      message: failures[0] + (failures.length > 1 ? ` (+${failures.length - 1} more skipped)` : ""),
    });
  return out;
}

interface Album {
  id: number;
  name: string;
}

const albumsOf = (reply: unknown): Album[] => {
  const items = (reply as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? (items.filter((a) => a && typeof a === "object") as Album[]) : [];
};

// The pulse's spell is `--pulse` times `--pulse-spell` (tokens.css); its end takes the class off, or
// this long after it began where no animation ran to end (reduced motion). A new spell after a
// pick-up comes at most PULSE_REST_MS after the last began: a folder fed every few seconds would
// otherwise keep the dot pulsing, the window redrawn all day.
export const PULSE_SPELL_MS = 2400 * 5 + 500;
export const PULSE_REST_MS = 60_000;

// The dot pulses for a spell as watching starts and again as a new photo is picked up, at most once
// per rest. The class comes off at the spell's end and back for the next one, which runs the
// animation again on the same element. Between spells it stays lit.
function WatchDot({ pickedUp }: { pickedUp: number }) {
  const [pulsing, setPulsing] = useState(true);
  const seen = useRef(pickedUp);
  const timers = useRef<{ rest?: ReturnType<typeof setTimeout>; spell?: ReturnType<typeof setTimeout> }>({});
  const spell = () => {
    const t = timers.current;
    setPulsing(true);
    t.spell = setTimeout(() => setPulsing(false), PULSE_SPELL_MS);
    t.rest = setTimeout(() => (t.rest = undefined), PULSE_REST_MS);
  };
  useEffect(() => {
    const t = timers.current;
    spell();
    return () => {
      clearTimeout(t.spell);
      clearTimeout(t.rest);
      t.rest = undefined;
    };
  }, []);
  useEffect(() => {
    const more = pickedUp > seen.current;
    seen.current = pickedUp;
    if (more && timers.current.rest === undefined) spell();
  }, [pickedUp]);
  return (
    <span
      className={pulsing ? "watch-dot on pulse" : "watch-dot on"}
      title="Watching"
      onAnimationEnd={() => {
        clearTimeout(timers.current.spell);
        setPulsing(false);
      }}
    />
  );
}

export function AutoImportPanel({ disabled = false, compact = false, boundEventId, boundEventName }: AutoImportPanelProps) {
  const app = useAppData();
  const toast = useToast();
  const bound = boundEventId !== undefined;
  const uploadable = useMemo(() => app.events.filter((e) => e.is_uploadable), [app.events]);
  const shown = bound ? app.watches.filter((w) => w.eventId === boundEventId) : app.watches;
  const watching = shown.length > 0;
  // A folder away from its path is listed, but is not watched until it is back.
  const live = shown.filter((w) => !w.waiting).length;
  const pickedUp = shown.reduce((sum, w) => sum + w.pickedUp, 0);

  const [open, setOpen] = useState(false);
  const [eventId, setEventId] = useState("");
  const [albumId, setAlbumId] = useState<number | null>(null);
  const uploadableKey = uploadable.map((e) => e.id).join("\n");

  // Opening, and a change of the bound or uploadable events while open, starts from the defaults.
  useEffect(() => {
    if (!open) return;
    setEventId(boundEventId ?? uploadable[0]?.id ?? "");
    setAlbumId(null);
  }, [open, boundEventId, uploadableKey]);

  const albums = useAsync(
    () => (open && eventId ? albumsList(eventId).then(albumsOf) : Promise.resolve([] as Album[])),
    [open, eventId],
  );

  const noTarget = uploadable.length === 0;
  const eventName = bound ? (boundEventName ?? "") : (app.events.find((e) => e.id === eventId)?.name ?? "");

  const choose = async () => {
    if (!eventId) {
      toast.notify("error", "Pick a target event first.");
      return;
    }
    const album = albumId !== null ? (albums.data ?? []).find((a) => a.id === albumId) : undefined;
    const albumName = album ? album.name : null;
    let paths: string[];
    try {
      paths = dialogPaths(await dialogOpen({ directory: true, multiple: true }));
    } catch (e) {
      toast.notify("error", `Couldn't open picker: ${errorText(e)}`);
      return;
    }
    if (paths.length === 0) return;
    let successes = 0;
    const failures: string[] = [];
    for (const path of paths) {
      try {
        await app.startFolderWatch(path, eventId, eventName, album ? album.id : null, albumName);
        successes++;
      } catch (e) {
        failures.push(errorText(e));
      }
    }
    setOpen(false);
    for (const t of startToasts(successes, failures, `${eventName}${albumName ? ` / ${albumName}` : ""}`)) toast.notify(t.kind, t.message);
  };

  const stop = async (w: WatchEntry) => {
    try {
      await app.stopFolderWatch(w.canonical);
      toast.notify("info", "Stopped watching that folder.");
    } catch (e) {
      toast.notify("error", `Couldn't stop watching: ${errorText(e)}`);
    }
  };

  const stopAll = async () => {
    for (const w of shown) {
      try {
        await app.stopFolderWatch(w.canonical);
      } catch {
        // the shell drops the entry anyway
      }
    }
    toast.notify("info", "Stopped watching.");
  };

  const dialog = (
    <Modal
      open={open}
      onClose={() => setOpen(false)}
      title={bound ? `Auto-import → ${boundEventName || "this event"}` : "Watch a folder"}
      footer={
        <>
          <Button variant="ghost" onClick={() => setOpen(false)}>
            Cancel
          </Button>
          <Button variant="accent" icon={<Icon name="folder" size={15} />} disabled={!eventId} onClick={() => void choose()}>
            Choose folder…
          </Button>
        </>
      }
    >
      <div className={bound ? "ai-fields" : "ai-fields ai-fields-row"}>
        {!bound && (
          <Field label="Event" hint="Where new photos in the folder land">
            <Select
              value={eventId}
              disabled={noTarget}
              onChange={(e) => {
                setEventId(e.target.value);
                setAlbumId(null);
              }}
            >
              {noTarget ? (
                <option value="">No upload access</option>
              ) : (
                <EventOptions events={uploadable} />
              )}
            </Select>
          </Field>
        )}
        <Field label="Collection" hint="Optional — defaults to the whole event">
          <Select
            value={albumId === null ? "" : String(albumId)}
            disabled={albums.loading || !eventId}
            onChange={(e) => setAlbumId(e.target.value === "" ? null : Number(e.target.value))}
          >
            <option value="">Whole event</option>
            <AlbumOptions albums={albums.data ?? []} />
          </Select>
        </Field>
      </div>
      <p className="ai-note">A folder can feed only one event. New photos dropped into it upload automatically while the app runs.</p>
    </Modal>
  );

  if (compact) {
    const off = disabled || noTarget;
    return (
      <Card className="dash-tool">
        <PanelHead
          title={<>Auto-import {live > 0 && <WatchDot pickedUp={pickedUp} />}</>}
          line={live > 0 ? "Watching folders for new photos" : watching ? WAITING_TEXT : "Watch folders — hands-free import"}
        />
        {watching ? (
          <div className="ai-compact-row">
            <span className="ai-compact-count">
              {formatCount(shown.length)} folder{s(shown.length)} · {formatCount(pickedUp)} picked up
            </span>
            <Button size="sm" variant="ghost" disabled={off} onClick={() => setOpen(true)}>
              Add
            </Button>
            <Button size="sm" variant="ghost" onClick={() => void stopAll()}>
              Stop all
            </Button>
          </div>
        ) : (
          <Button size="sm" icon={<Icon name="folder" size={15} />} disabled={off} onClick={() => setOpen(true)}>
            Watch a folder
          </Button>
        )}
        {dialog}
      </Card>
    );
  }

  const addLabel = watching ? "Add another folder" : bound ? "Auto-import a folder → this event" : "Watch a folder";
  return (
    <Card className="autoimport">
      <PanelHead
        title="Auto-import"
        line={
          bound
            ? "Watch a folder — every new photo dropped in uploads straight into this event."
            : "New photos dropped into a watched folder upload automatically — watch as many folders as you like (card readers, tether dumps), each feeding an event."
        }
      >
        {live > 0 && (
          <span className="ai-live">
            <WatchDot pickedUp={pickedUp} />
            {formatCount(live)} watching
          </span>
        )}
      </PanelHead>
      {watching && (
        <ul className="ai-watch-list">
          {shown.map((w) => (
            <li key={w.canonical} className="ai-watch">
              <div className="ai-watch-text">
                <span className="ai-path" title={w.path}>
                  {w.path}
                </span>
                <span className="ai-summary">{watchSummary(w, !bound)}</span>
                {w.waiting && (
                  <span className="ai-waiting" role="status" title={w.reason ?? undefined}>
                    {WAITING_TEXT}
                  </span>
                )}
              </div>
              <Button size="sm" variant="ghost" aria-label={`Stop watching ${w.path} → ${w.eventName}`} onClick={() => void stop(w)}>
                Stop
              </Button>
            </li>
          ))}
        </ul>
      )}
      <div className="ai-foot">
        <Button
          icon={<Icon name="folder" size={15} />}
          disabled={disabled || (!bound && noTarget)}
          onClick={() => setOpen(true)}
        >
          {addLabel}
        </Button>
        {!bound && !watching && (
          <span className="ai-hint">
            The desktop keeps ingesting while you work — watch several folders at once, something the browser can’t do.
          </span>
        )}
      </div>
      {dialog}
    </Card>
  );
}

// The folder icon, the title and its line; the full panel adds its live count after them.
function PanelHead({ title, line, children }: { title: ReactNode; line: string; children?: ReactNode }) {
  return (
    <div className="ai-head">
      <span className="ai-icon" aria-hidden="true">
        <Icon name="folder" size={18} />
      </span>
      <div className="ai-titles">
        <div className="ai-title">{title}</div>
        <div className="ai-line">{line}</div>
      </div>
      {children}
    </div>
  );
}
