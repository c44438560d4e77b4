// The banners above the current screen: the platform out of reach, uploads stopped because
// Quorvane's data cannot be written, uploads paused for want of a session, and an update ready to
// install.
import { useEffect, useRef, useState } from "react";
import { onUploadHalted } from "../bridge/events";
import { processRestart, updaterCheck, updaterDownloadAndInstall, type UpdateInfo, type UpdateProgress } from "../bridge/plugins";
import type { UploadHalted } from "../bridge/types";
import { Button, Icon } from "../kit";
import { errorText } from "../lib/errors";

// The session stands on what this computer holds while the platform cannot renew it (no network
// at the venue, or the platform failing): what is local works, and the rest waits.
export function UnreachableBanner() {
  return (
    <div className="rel-banner" role="status" aria-live="polite">
      <span className="rel-dot" aria-hidden="true" />
      <div className="rel-text">
        <div className="rel-title">Quorvane can’t be reached — you’re working offline.</div>
        <div className="rel-sub">
          Cards can still be imported and queued. Uploads start by themselves once the connection is back.
        </div>
      </div>
    </div>
  );
}

// Shown from "upload://halted" until the native side says the queue goes on; it says so again
// while it waits, so a frame built meanwhile shows it too.
export function HaltedBanner() {
  const [halted, setHalted] = useState<UploadHalted | null>(null);
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let alive = true;
    onUploadHalted((payload) => setHalted(payload && typeof payload === "object" ? payload : null)).then(
      (off) => (alive ? (unlisten = off) : off()),
      () => {},
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);
  if (!halted) return null;
  const full = halted.reason === "disk_full";
  return (
    <div className="rel-banner" role="status" aria-live="polite">
      <span className="rel-dot" aria-hidden="true" />
      <div className="rel-text">
        <div className="rel-title">
          {full
            ? "The disk that holds Quorvane’s data is full"
            : "Uploads are stopped — Quorvane can’t save its upload queue"}
        </div>
        <div className="rel-sub">
          {full
            ? "Uploads wait until there is room on it, then go on by themselves."
            : `They go on by themselves once it can (${halted.message}).`}
        </div>
      </div>
    </div>
  );
}

export function ReloginBanner() {
  return (
    <div className="rel-banner" role="status" aria-live="polite">
      <span className="rel-dot" aria-hidden="true" />
      <div className="rel-text">
        <div className="rel-title">Uploads paused — re-open the app window to refresh your session.</div>
        <div className="rel-sub">Your queue is saved and resumes automatically the moment you’re signed back in.</div>
      </div>
    </div>
  );
}

type Phase =
  | { kind: "idle" }
  | { kind: "downloading"; pct: number | null }
  | { kind: "installing" }
  | { kind: "failed"; message: string };

// A download's percentage as the banner shows it: never 100 before the download has finished.
export function downloadPercent(received: number, total: number): number | null {
  if (total <= 0) return null;
  return Math.min(99, Math.round((received / total) * 100));
}

export function UpdateBanner() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [phase, setPhase] = useState<Phase>({ kind: "idle" });
  const [dismissed, setDismissed] = useState(false);
  const running = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    updaterCheck().then(
      (found) => {
        if (alive.current && found && typeof found === "object" && typeof found.version === "string") setUpdate(found);
      },
      () => {},
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const install = async () => {
    if (running.current) return;
    running.current = true;
    let total = 0;
    let received = 0;
    setPhase({ kind: "downloading", pct: null });
    const onProgress = (p: UpdateProgress) => {
      if (!alive.current) return;
      if (p.event === "Started") {
        total = Number(p.data?.contentLength) || 0;
        received = 0;
      } else if (p.event === "Progress") {
        received += Number(p.data?.chunkLength) || 0;
        const pct = downloadPercent(received, total);
        if (pct !== null) setPhase({ kind: "downloading", pct });
      } else if (p.event === "Finished") {
        setPhase({ kind: "installing" });
      }
    };
    try {
      await updaterDownloadAndInstall(onProgress);
      if (alive.current) setPhase({ kind: "installing" });
      await processRestart();
    } catch (e) {
      if (alive.current) setPhase({ kind: "failed", message: errorText(e) || "unknown error" });
    } finally {
      running.current = false;
    }
  };

  if (!update || dismissed) return null;
  const busy = phase.kind === "downloading" || phase.kind === "installing";
  const pct = phase.kind === "installing" ? 100 : phase.kind === "downloading" ? (phase.pct ?? 0) : 0;
  const line =
    phase.kind === "downloading"
      ? `Downloading… ${pct}%`
      : phase.kind === "installing"
        ? "Installing — the app will restart…"
        : phase.kind === "failed"
          ? `Couldn't update: ${phase.message}`
          : "Installs in seconds and restarts. Uploads in progress resume automatically.";

  return (
    <div className="upd-banner" role="status" aria-live="polite">
      <span className="upd-dot" aria-hidden="true" />
      <div className="upd-text">
        <div className="upd-title">Update available — v{update.version}</div>
        <div className={phase.kind === "failed" ? "upd-sub upd-sub-error" : "upd-sub"}>{line}</div>
      </div>
      {busy ? (
        <div className="upd-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
          <span className="upd-bar-fill" style={{ width: `${pct}%` }} />
        </div>
      ) : (
        <div className="upd-actions">
          <Button variant="accent" size="sm" onClick={install}>
            {phase.kind === "failed" ? "Retry" : "Install & restart"}
          </Button>
          <button type="button" className="upd-dismiss" aria-label="Dismiss until next launch" onClick={() => setDismissed(true)}>
            <Icon name="x" size={16} />
          </button>
        </div>
      )}
    </div>
  );
}
