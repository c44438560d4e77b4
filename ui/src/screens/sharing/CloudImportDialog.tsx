// Has the platform pull photos into the event from a cloud drive's share link, follows the running
// import every 3 s, lists the event's recent imports and cancels running ones. The poll belongs to
// the dialog: it ends when the dialog closes or unmounts, when another import becomes current, at
// a final status, and when asking again cannot help (sign-in gone, access lost, import gone).
import { useCallback, useEffect, useRef, useState } from "react";
import { importCancel, importFromLink, importStatus, importsList } from "../../bridge/commands";
import { Button, Chip, Icon, Spinner, TextInput } from "../../kit";
import { Modal } from "../../kit/Modal";
import { errorText } from "../../lib/errors";
import { formatRelative } from "../../lib/format";
import { useAppData } from "../../shell/appData";
import { useToast } from "../../shell/toast";
import {
  IMPORT_POLL_MS,
  importErrorText,
  importIdOf,
  importStatusTone,
  importSummary,
  importsOf,
  isFinalStatus,
  isLiveStatus,
  pollStopText,
  providerLabel,
  withId,
  type CloudImport,
} from "./cloudImport";
import "./sharing.css";

export interface CloudImportDialogProps {
  open: boolean;
  onClose: () => void;
  eventId: string;
}

export const SHARE_LINK_PLACEHOLDER = "https://drive.google.com/drive/folders/1aBcD2eFgH3iJkL4mNoP";

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function CloudImportDialog({ open, onClose, eventId }: CloudImportDialogProps) {
  const { notify } = useToast();
  const { libraryChanged } = useAppData();
  const [link, setLink] = useState("");
  const [starting, setStarting] = useState(false);
  const [inlineError, setInlineError] = useState<string | null>(null);
  const [history, setHistory] = useState<CloudImport[]>([]);
  const [historyLoading, setHistoryLoading] = useState(true);
  const [historyError, setHistoryError] = useState<string | null>(null);
  const [current, setCurrent] = useState<number | null>(null);
  const [live, setLive] = useState<CloudImport | null>(null);
  const [cancelling, setCancelling] = useState<number | null>(null);

  // Every open of the dialog, every new current import and the unmount take a new generation;
  // anything that finds its generation gone stops without touching the state.
  const generation = useRef(0);
  // One number per open of the dialog, for the answers of starts and cancels.
  const opens = useRef(0);
  const currentRef = useRef<number | null>(null);

  const loadHistory = useCallback(
    (gen: number) => {
      importsList(eventId).then(
        (reply) => {
          if (gen !== generation.current) return;
          setHistory(importsOf(reply));
          setHistoryError(null);
          setHistoryLoading(false);
        },
        (e: unknown) => {
          if (gen !== generation.current) return;
          setHistoryError(errorText(e));
          setHistoryLoading(false);
        },
      );
    },
    [eventId],
  );

  useEffect(() => {
    if (!open) return;
    const gen = ++generation.current;
    const opened = ++opens.current;
    currentRef.current = null;
    setLink("");
    setStarting(false);
    setInlineError(null);
    setCurrent(null);
    setLive(null);
    setCancelling(null);
    setHistory([]);
    setHistoryLoading(true);
    setHistoryError(null);
    loadHistory(gen);
    return () => {
      if (opens.current === opened) opens.current++;
      generation.current++;
    };
  }, [open, loadHistory]);

  // Asks at once, then 3 s after each answer.
  const poll = async (gen: number, id: number) => {
    for (let first = true; ; first = false) {
      if (!first) await wait(IMPORT_POLL_MS);
      if (gen !== generation.current) return;
      let record: CloudImport;
      try {
        record = withId((await importStatus<CloudImport>(eventId, id)) ?? {}, id);
      } catch (e) {
        if (gen !== generation.current) return;
        const stop = pollStopText(e);
        if (stop === null) continue;
        currentRef.current = null;
        setCurrent(null);
        setInlineError(stop);
        return;
      }
      if (gen !== generation.current) return;
      setLive(record);
      if (isFinalStatus(record.status)) {
        if (record.status === "complete") {
          notify("success", `Import complete — ${record.total_imported ?? 0} added.`);
          // The platform added media that no upload of ours brought: the library's figures follow.
          libraryChanged();
        }
        else if (record.status === "failed") notify("error", record.error_message || "The import failed.");
        loadHistory(gen);
        return;
      }
    }
  };

  const start = async () => {
    const url = link.trim();
    if (!url || starting) return;
    setStarting(true);
    setInlineError(null);
    const opened = opens.current;
    try {
      const answer = (await importFromLink<CloudImport>(eventId, url)) ?? {};
      if (opened !== opens.current) return;
      const id = importIdOf(answer);
      // A new current import ends the poll of the one before.
      const gen = ++generation.current;
      setLink("");
      setLive(withId(answer, id));
      currentRef.current = id === 0 ? null : id;
      setCurrent(currentRef.current);
      notify("success", "Import started.");
      loadHistory(gen);
      if (id !== 0) void poll(gen, id);
    } catch (e) {
      if (opened !== opens.current) return;
      const text = importErrorText(e);
      setInlineError(text);
      notify("error", text);
    } finally {
      if (opened === opens.current) setStarting(false);
    }
  };

  const cancel = async (id: number) => {
    setCancelling(id);
    const opened = opens.current;
    try {
      const answer = withId((await importCancel<CloudImport>(eventId, id)) ?? {}, id);
      if (opened !== opens.current) return;
      setHistory((list) => list.map((r) => (importIdOf(r) === id ? answer : r)));
      if (currentRef.current === id) setLive(answer);
      notify("info", "Import cancelled.");
    } catch (e) {
      if (opened !== opens.current) return;
      notify("error", "Couldn't cancel: " + errorText(e));
    } finally {
      if (opened === opens.current) setCancelling((c) => (c === id ? null : c));
    }
  };

  const liveShown = current !== null && live !== null && isLiveStatus(live.status) ? live : null;
  const rows = history.filter((r) => !(liveShown && importIdOf(r) === current));

  return (
    <Modal open={open} onClose={onClose} title="Cloud import" wide>
      <div className="cimport">
        <p className="cimport-lead">
          Paste a <b>Google Drive</b>, <b>Dropbox</b>, or <b>OneDrive</b> share link and we'll pull the photos straight
          into this event. Set the link to "<i>anyone with the link</i>" first.
        </p>
        <div className="cimport-start">
          <TextInput
            aria-label="Share link"
            placeholder={SHARE_LINK_PLACEHOLDER}
            spellCheck={false}
            autoCorrect="off"
            autoCapitalize="off"
            value={link}
            onChange={(e) => setLink(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void start();
              }
            }}
          />
          <Button variant="accent" size="sm" loading={starting} disabled={!link.trim()} onClick={() => void start()}>
            Start import
          </Button>
        </div>
        {inlineError && <p className="cimport-error">{inlineError}</p>}
        {liveShown && (
          <div className="cimport-live" aria-live="polite">
            <Spinner />
            <div className="cimport-live-text">
              <span className="cimport-live-title">{"Importing from " + providerLabel(liveShown.provider) + "…"}</span>
              <span className="cimport-live-sub">{importSummary(liveShown) || "Getting things ready…"}</span>
            </div>
            <Button variant="ghost" size="sm" loading={cancelling === current} onClick={() => void cancel(current!)}>
              Cancel
            </Button>
          </div>
        )}
        <h3 className="cimport-h3">Recent imports</h3>
        {historyLoading ? (
          <p className="cimport-muted">Loading imports…</p>
        ) : historyError !== null ? (
          <p className="cimport-muted">
            {"Couldn't load imports. "}
            <span className="cimport-error-text">{historyError}</span>
          </p>
        ) : rows.length === 0 && !liveShown ? (
          <div className="cimport-empty">
            <Icon name="cloud-upload" size={22} />
            <span>No cloud imports yet. Paste a share link above to start one.</span>
          </div>
        ) : (
          <ul className="cimport-list">
            {rows.map((r, i) => {
              const id = importIdOf(r);
              const meta =
                (importSummary(r) || "—") +
                (r.created_at ? " · " + formatRelative(r.created_at) : "") +
                (r.keep_synced === true ? " · synced" : "");
              return (
                <li className="cimport-row" key={id || `row-${i}`}>
                  <span className="cimport-icon" aria-hidden="true">
                    <Icon name="cloud-upload" size={15} />
                  </span>
                  <span className="cimport-text">
                    <span className="cimport-provider">{providerLabel(r.provider)}</span>
                    <span className="cimport-meta">{meta}</span>
                  </span>
                  <Chip tone={importStatusTone(r.status)}>{String(r.status ?? "")}</Chip>
                  {isLiveStatus(r.status) && (
                    <button
                      type="button"
                      className="cred-copy cimport-bin"
                      aria-label="Cancel import"
                      disabled={cancelling === id}
                      onClick={() => void cancel(id)}
                    >
                      <Icon name="trash" size={15} />
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </Modal>
  );
}
