// The first screen after sign-in: a greeting, the quick upload that hands dropped or picked paths
// to the Upload screen, four figures, the tools and the latest events.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { EventLite } from "../../bridge/types";
import { dialogOpen, dialogPaths } from "../../bridge/plugins";
import { useFileDrop } from "../../hooks/useFileDrop";
import { Button, Card, Icon, Select, StatCard, cx } from "../../kit";
import { errorMessage, errorText } from "../../lib/errors";
import { formatCount, formatSpeed } from "../../lib/format";
import { getPref } from "../../lib/prefs";
import { uploadHandoff } from "../../lib/uploadHandoff";
import { useAppData } from "../../shell/appData";
import { useNav } from "../../shell/nav";
import { useToast } from "../../shell/toast";
import { AutoImportPanel } from "../events/AutoImportPanel";
import { EventOptions } from "../events/options";
import { useCreateEvent } from "../events/useCreateEvent";
import { uploadableEvents } from "../upload/uploadRules";
import { EventTiles, EventTileSkeletons } from "./EventTiles";
import "./dashboard.css";

export const RECENT_EVENTS = 12;

// The names the native side gives when it knows none of its own (offline, or no profile yet): no
// one's first name.
const NAMELESS = new Set(["Your studio", "Your events"]);

export function greeting(name: string | null | undefined): string {
  const known = (name ?? "").trim();
  const first = NAMELESS.has(known) ? "" : known.split(/\s+/)[0];
  return `Welcome back, ${first || "there"}`;
}

// The quick-upload target after the uploadable events changed: kept while still among them, else
// the preferred event, else the first; with none it stays as it is.
export function quickTarget(uploadable: readonly EventLite[], current: string, preferred: string): string {
  if (uploadable.length === 0) return current;
  if (uploadable.some((e) => e.id === current)) return current;
  if (preferred && uploadable.some((e) => e.id === preferred)) return preferred;
  return uploadable[0].id;
}

export function DashboardScreen() {
  const { profile, isPhotographer, isCrew, events, eventsLoading, eventsError, storage, insights } = useAppData();
  const { navigate, goTab } = useNav();
  const { notify } = useToast();

  const uploadable = useMemo(() => uploadableEvents(events), [events]);
  const [target, setTarget] = useState("");
  useEffect(() => {
    setTarget((t) => quickTarget(uploadable, t, getPref("defaultEventId")));
  }, [uploadable]);
  const targetEvent = uploadable.find((e) => e.id === target);
  const noTarget = !eventsLoading && uploadable.length === 0;

  const targetRef = useRef(target);
  targetRef.current = target;
  const handOff = useCallback(
    (paths: string[]) => {
      const id = targetRef.current;
      if (!id) {
        notify("error", "Pick a target event first.");
        return;
      }
      if (paths.length === 0) return;
      uploadHandoff.set(id, paths);
      navigate({ name: "upload", eventId: id });
    },
    [navigate, notify],
  );
  const hover = useFileDrop(handOff);

  const [picking, setPicking] = useState(false);
  const pickingRef = useRef(false);
  const chooseFolder = () => {
    if (!targetRef.current || pickingRef.current) return;
    pickingRef.current = true;
    setPicking(true);
    dialogOpen({ directory: true, multiple: true })
      .then(
        (answer) => handOff(dialogPaths(answer)),
        (e) => notify("error", `Couldn't open folder: ${errorText(e)}`),
      )
      .finally(() => {
        pickingRef.current = false;
        setPicking(false);
      });
  };
  const zoneKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      chooseFolder();
    }
  };

  const { openCreate, createDialog } = useCreateEvent();

  const allTime = storage && storage.media > 0;
  const uploading = insights.inFlight;
  const networkHint =
    insights.progress?.network_wait === "sign_in"
      ? "Waiting for a sign-in to the network"
      : insights.progress?.network_wait === "unreachable"
        ? "Waiting for the network"
        : null;
  const showCamera = isPhotographer || isCrew || uploadable.length > 0;

  const zoneTitle = noTarget
    ? "No event to upload to"
    : targetEvent?.name
      ? `Drop onto “${targetEvent.name}”`
      : "Drop photos or a folder";

  return (
    <div className="page page-wide dash">
      <header className="page-head">
        <div>
          <h1 className="page-title">{greeting(profile?.name)}</h1>
          <p className="page-sub">
            Offload a shoot and keep working — uploads finish in the background, survive a sleep or restart, and a watched
            folder imports every new photo hands-free.
          </p>
        </div>
        <div className="page-actions">
          <Button variant="primary" icon={<Icon name="plus" size={15} />} onClick={openCreate}>
            Create event
          </Button>
        </div>
      </header>

      <Card className="dash-quick">
        <div className="dash-quick-head">
          <span className="dash-quick-icon" aria-hidden="true">
            <Icon name="cloud-upload" size={18} />
          </span>
          <div>
            <h2 className="dash-quick-title">Quick upload</h2>
            <p className="dash-quick-sub">Pick an event, then drop files or a folder.</p>
          </div>
        </div>
        <div
          role="button"
          tabIndex={noTarget ? -1 : 0}
          aria-disabled={noTarget || undefined}
          className={cx("dash-drop", hover && "drag", noTarget && "disabled")}
          onClick={() => !noTarget && chooseFolder()}
          onKeyDown={noTarget ? undefined : zoneKey}
        >
          <Icon name="upload" size={22} />
          <span className="dash-drop-title">{zoneTitle}</span>
          <span className="dash-drop-sub">
            {noTarget
              ? "You need an event you own or edit to upload."
              : "JPG · PNG · MP4 · MOV · RAW — you'll review the count & size before uploading"}
          </span>
        </div>
        <div className="dash-quick-row">
          <Select
            className="dash-target"
            aria-label="Quick upload target event"
            value={eventsLoading || noTarget ? "" : target}
            disabled={eventsLoading || noTarget}
            onChange={(e) => setTarget(e.target.value)}
          >
            {eventsLoading ? (
              <option value="">Loading events…</option>
            ) : noTarget ? (
              <option value="">No upload access</option>
            ) : (
              <EventOptions events={uploadable} />
            )}
          </Select>
          <Button
            variant="accent"
            icon={<Icon name="folder" size={15} />}
            loading={picking}
            disabled={!target || picking || noTarget}
            onClick={chooseFolder}
          >
            Choose folder
          </Button>
          <Button variant="ghost" onClick={() => goTab("upload")}>
            Full uploader
          </Button>
        </div>
      </Card>

      <div className="dash-stats">
        <StatCard
          icon={<Icon name="images" size={16} />}
          value={formatCount(allTime ? storage!.media : insights.totalCompleted)}
          label="Total uploaded"
          hint={allTime ? "All-time photos & videos" : "This session"}
          onClick={() => goTab("upload")}
        />
        <StatCard
          icon={<Icon name="calendar" size={16} />}
          value={formatCount(events.length)}
          label="Events"
          hint="Your galleries"
          onClick={() => goTab("events")}
        />
        <StatCard
          icon={<Icon name="upload" size={16} />}
          value={formatCount(uploading)}
          label="Uploading now"
          hint={networkHint ?? (uploading > 0 ? "Keeps going in the background" : "Survives sleep & restart")}
          live={uploading > 0}
          liveKind="uploading"
          onClick={() => goTab("upload")}
        />
        <StatCard
          icon={<Icon name="zap" size={16} />}
          value={insights.sessionSpeedMbps > 0 ? formatSpeed(insights.sessionSpeedMbps) : "—"}
          label="Avg speed"
          hint="This session"
          onClick={() => goTab("upload")}
        />
      </div>

      <div className="dash-tools">
        <AutoImportPanel compact disabled={uploadable.length === 0} />
        {showCamera && (
          <div
            role="button"
            tabIndex={0}
            className="card dash-camera"
            onClick={() => goTab("camera")}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                goTab("camera");
              }
            }}
          >
            <span className="dash-cam-icon" aria-hidden="true">
              <Icon name="camera" size={18} />
            </span>
            <span className="dash-cam-text">
              <span className="dash-cam-title">Connect camera</span>
              <span className="dash-cam-sub">Point a Wi-Fi camera here — shots land in the event as you shoot.</span>
            </span>
            <Icon name="chevron-right" size={16} />
          </div>
        )}
      </div>

      {eventsError && (
        <p className="dash-error" role="alert">
          {`Couldn't load events: ${errorMessage(eventsError)}`}
        </p>
      )}

      <section className="dash-recent" aria-label="Recent events">
        <div className="dash-section-head">
          <h2 className="dash-section-title">Recent events</h2>
          <button type="button" className="dash-link" onClick={() => goTab("events")}>
            View all
          </button>
        </div>
        {eventsLoading ? (
          <EventTileSkeletons count={4} className="dash-strip" />
        ) : events.length === 0 ? (
          <Card className="dash-none">No events yet. Create one to start delivering photos.</Card>
        ) : (
          <EventTiles events={events.slice(0, RECENT_EVENTS)} className="dash-strip" />
        )}
      </section>
      {createDialog}
    </div>
  );
}
