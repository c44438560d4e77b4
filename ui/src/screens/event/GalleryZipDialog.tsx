// Has the platform pack the whole gallery into one ZIP, follows the packing, and saves the archive
// into a folder the user picks. The platform's job outlives the dialog; the dialog's poll does not.
import { useCallback, useEffect, useRef, useState } from "react";
import { downloadUrlTo, exportZipStart, exportZipStatus } from "../../bridge/commands";
import { dialogOpen } from "../../bridge/plugins";
import { Button, Modal, Spinner } from "../../kit";
import { errorText, parseBackendError } from "../../lib/errors";
import { formatBytes } from "../../lib/format";
import { useToast } from "../../shell/toast";
import { plural } from "./gallery";
import { Segmented } from "./Segmented";
import {
  ZIP_MAX_FAILURES,
  ZIP_MAX_POLLS,
  ZIP_POLL_MS,
  ZIP_TEXTS,
  exportErrorText,
  exportFailureText,
  zipFileName,
  zipSavedToast,
  zipSkippedNote,
  type ZipSize,
} from "./zip";
import "./event.css";

export interface GalleryZipDialogProps {
  open: boolean;
  onClose: () => void;
  eventId: string;
  eventName?: string;
}

type Phase = "choose" | "preparing" | "ready" | "saving" | "done" | "error";

interface ZipState {
  phase: Phase;
  count: number;
  skipped: number;
  bytes: number | null;
  error: string;
  savedPath: string;
  url: string;
}

const FRESH: ZipState = { phase: "choose", count: 0, skipped: 0, bytes: null, error: "", savedPath: "", url: "" };

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// A job id is the platform's integer; anything else means no job was started.
function jobIdOf(reply: unknown): number | null {
  const id = (reply as { job_id?: unknown } | null)?.job_id;
  if (typeof id === "number" && Number.isSafeInteger(id)) return id;
  if (typeof id === "string" && /^-?\d+$/.test(id.trim())) return Number(id.trim());
  return null;
}

// The open dialog's answer when it is exactly one folder.
export function oneFolder(answer: unknown): string | null {
  if (typeof answer === "string" && answer) return answer;
  if (Array.isArray(answer) && answer.length === 1 && typeof answer[0] === "string" && answer[0]) return answer[0];
  return null;
}

const SIZES = [
  { value: "original" as const, label: "Original" },
  { value: "web" as const, label: "Web-size" },
];

export function GalleryZipDialog({ open, onClose, eventId, eventName }: GalleryZipDialogProps) {
  const toast = useToast();
  const [state, setState] = useState<ZipState>(FRESH);
  const [size, setSize] = useState<ZipSize>("original");
  // One number per opening and per export: a loop or a reply of an older one changes nothing.
  const session = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const phase = useRef<Phase>("choose");
  phase.current = state.phase;
  // The counts of the latest status, for the toast at the end of a save.
  const figures = useRef({ count: 0, skipped: 0 });

  const stop = useCallback(() => {
    session.current++;
    if (timer.current !== undefined) clearTimeout(timer.current);
    timer.current = undefined;
  }, []);

  useEffect(() => {
    stop();
    if (open) {
      setState(FRESH);
      setSize("original");
    }
    return stop;
  }, [open, stop]);

  const patch = (s: number, next: Partial<ZipState>) => {
    if (s === session.current) setState((old) => ({ ...old, ...next }));
  };
  const fail = (s: number, error: string) => patch(s, { phase: "error", error });

  const wait = (s: number) =>
    new Promise<boolean>((resolve) => {
      timer.current = setTimeout(() => {
        timer.current = undefined;
        resolve(s === session.current);
      }, ZIP_POLL_MS);
    });

  const save = async (s: number, url: string) => {
    let folder: string | null;
    try {
      folder = oneFolder(await dialogOpen({ directory: true, multiple: false }));
    } catch {
      folder = null;
    }
    if (s !== session.current) return;
    if (!folder) {
      patch(s, { phase: "ready" });
      return;
    }
    patch(s, { phase: "saving" });
    try {
      const reply = await downloadUrlTo(url, folder, zipFileName(eventName));
      if (s !== session.current) return;
      patch(s, { phase: "done", savedPath: typeof reply?.saved_path === "string" ? reply.saved_path : "" });
      const t = zipSavedToast(figures.current.count, figures.current.skipped);
      toast.notify(t.kind, t.message);
    } catch (e) {
      fail(s, errorText(e));
    }
  };

  const poll = async (s: number, job: number) => {
    let requests = 0;
    let failures = 0;
    for (;;) {
      if (s !== session.current) return;
      if (requests >= ZIP_MAX_POLLS) return fail(s, ZIP_TEXTS.timeout);
      requests++;
      let reply: Record<string, unknown> | null;
      try {
        reply = await exportZipStatus<Record<string, unknown> | null>(eventId, job);
      } catch (e) {
        if (s !== session.current) return;
        const parsed = parseBackendError(e);
        if (parsed.status === 403 || parsed.status === 404) return fail(s, exportErrorText(parsed));
        if (++failures > ZIP_MAX_FAILURES) return fail(s, exportErrorText(parsed));
        if (!(await wait(s))) return;
        continue;
      }
      failures = 0;
      if (s !== session.current) return;
      const r = reply ?? {};
      const bytes = typeof r.byte_size === "number" && Number.isFinite(r.byte_size) ? r.byte_size : null;
      figures.current = { count: num(r.media_count), skipped: num(r.skipped_count) };
      patch(s, { ...figures.current, bytes });
      if (r.status === "ready") {
        const url = typeof r.download_url === "string" ? r.download_url : "";
        if (!url) return fail(s, ZIP_TEXTS.noUrl);
        patch(s, { phase: "ready", url });
        return save(s, url);
      }
      if (r.status === "failed") {
        return fail(s, typeof r.error_message === "string" && r.error_message ? r.error_message : ZIP_TEXTS.jobFailed);
      }
      if (!(await wait(s))) return;
    }
  };

  const prepare = async () => {
    stop();
    const s = session.current;
    setState({ ...FRESH, phase: "preparing" });
    let reply: unknown;
    try {
      reply = await exportZipStart(eventId, [], size);
    } catch (e) {
      return fail(s, exportFailureText(e));
    }
    if (s !== session.current) return;
    const job = jobIdOf(reply);
    if (job === null) return fail(s, ZIP_TEXTS.noJob);
    patch(s, { count: num((reply as { media_count?: unknown }).media_count) });
    return poll(s, job);
  };

  const close = () => {
    if (phase.current === "saving") return;
    stop();
    setState(FRESH);
    onClose();
  };

  const { count, skipped, bytes } = state;
  const sizeText = bytes !== null && formatBytes(bytes) ? ` · ${formatBytes(bytes)}` : "";
  const skippedText = skipped > 0 ? ` · ${skipped} skipped` : "";
  const skippedNote = skipped > 0 && <p className="export-line export-note">{zipSkippedNote(skipped)}</p>;
  let body;
  let footer;
  switch (state.phase) {
    case "choose":
      body = (
        <div className="zip-choose">
          <p className="zip-lead">
            Package every photo in {eventName ? <strong>{eventName}</strong> : "this event"} into a single ZIP. We'll prepare it on
            the server, then save it to a folder you pick.
          </p>
          <div className="zip-size">
            <span className="field-label">Photo size</span>
            <Segmented options={SIZES} value={size} onChange={setSize} label="Photo size" block />
            <span className="field-hint">
              {size === "original"
                ? "Full-resolution originals — the largest download."
                : "~1600px previews — a much smaller ZIP, great for sharing."}
            </span>
          </div>
        </div>
      );
      footer = (
        <>
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button variant="accent" onClick={() => void prepare()}>
            Prepare download
          </Button>
        </>
      );
      break;
    case "preparing":
      body = (
        <div className="export-status" role="status">
          <Spinner size={30} />
          <strong className="export-title">Preparing ZIP…</strong>
          <p className="export-line">
            {count > 0 ? plural(count, "photo") : "Gathering photos"} — this can take a moment for a large gallery. You can keep
            working; leave this open to save when it's ready.
          </p>
        </div>
      );
      footer = (
        <Button variant="ghost" onClick={close}>
          Cancel
        </Button>
      );
      break;
    case "ready":
    case "saving":
      body = (
        <div className="export-status" role="status">
          {state.phase === "saving" ? (
            <span className="export-badge export-badge-busy">
              <Spinner size={22} />
            </span>
          ) : (
            <span className="export-badge export-badge-ok" aria-hidden="true">
              ✓
            </span>
          )}
          <strong className="export-title">{state.phase === "saving" ? "Saving to your folder…" : "Your ZIP is ready"}</strong>
          <p className="export-line">
            {plural(count, "photo")}
            {skippedText}
            {sizeText}
          </p>
          {skippedNote}
        </div>
      );
      footer =
        state.phase === "saving" ? (
          <Button variant="ghost" disabled>
            Saving…
          </Button>
        ) : (
          <>
            <Button variant="ghost" onClick={close}>
              Close
            </Button>
            <Button variant="accent" onClick={() => void save(session.current, state.url)}>
              Choose folder &amp; save
            </Button>
          </>
        );
      break;
    case "done":
      body = (
        <div className="export-status" role="status">
          <span className="export-badge export-badge-ok" aria-hidden="true">
            ✓
          </span>
          <strong className="export-title">Saved</strong>
          <p className="export-line">
            {plural(count, "photo")}
            {skippedText}
            {sizeText} saved to
            <br />
            <code className="export-path">{state.savedPath}</code>
          </p>
          {skippedNote}
        </div>
      );
      footer = (
        <Button variant="primary" onClick={close}>
          Done
        </Button>
      );
      break;
    case "error":
      body = (
        <div className="export-status" role="alert">
          <span className="export-badge export-badge-err" aria-hidden="true">
            ⚠
          </span>
          <strong className="export-title">Couldn't prepare the download</strong>
          <p className="export-line">{state.error}</p>
        </div>
      );
      footer = (
        <>
          <Button variant="ghost" onClick={close}>
            Close
          </Button>
          <Button
            onClick={() => {
              stop();
              setState(FRESH);
            }}
          >
            Try again
          </Button>
        </>
      );
      break;
  }

  return (
    <Modal open={open} onClose={close} title="Download entire gallery" footer={footer}>
      {body}
    </Modal>
  );
}
