// Sends photos from a Wi-Fi camera straight into an event: the user picks the event, an optional
// collection and the camera body; the platform answers with FTPS or SFTP credentials for the
// camera. The session itself is the shell's, so it keeps running while the user is elsewhere.
import { useEffect, useMemo, useRef, useState } from "react";
import { albumsList, cameraAccess, cameraModels, cameraRootCertSave, cameraSessionCreate, cameraSessionRevoke } from "../../bridge/commands";
import { dialogOpen, dialogPaths } from "../../bridge/plugins";
import { useAsync } from "../../hooks/useAsync";
import { Button, Card, Chip, EmptyState, Field, Icon, LoadingState, Select, Spinner, TextInput } from "../../kit";
import { copyText } from "../../lib/dom";
import { errorText, isAccessLost } from "../../lib/errors";
import { formatBytes, formatRelative } from "../../lib/format";
import { useAppData } from "../../shell/appData";
import { PhotographerFeatureNotice } from "../PhotographerFeatureNotice";
import { useToast } from "../../shell/toast";
import type { CameraSession } from "../../shell/useBackground";
import { AlbumOptions, EventOptions } from "../events/options";
import {
  brandCountText,
  cameraProtocolLabel,
  cameraSetupSteps,
  credentialRows,
  expiryText,
  modelListView,
  modelsOf,
  shownProtocol,
  supportsDirectTransfer,
  type CameraModel,
  type CameraSessionRecord,
  type CameraStatusRecord,
  type ForcedProtocol,
} from "./cameraRules";
import { createSessionStarter, type StarterDeps } from "./sessionStarter";
import { CredRow } from "../sharing/CredRow";
import "./camera.css";

interface Album {
  id: number;
  name?: string;
}

const albumsOf = (reply: unknown): Album[] => {
  const items = (reply as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? items.filter((a): a is Album => typeof a === "object" && a !== null && typeof a.id === "number") : [];
};

function Header() {
  return (
    <div className="page-head">
      <div>
        <h2 className="page-title">Connect a camera</h2>
        <p className="page-sub">
          Pick your camera body and we'll set up a secure Wi-Fi transfer into an event over FTPS/SFTP — every shot lands
          in the gallery as you shoot. No cables, no card swaps.
        </p>
      </div>
    </div>
  );
}

export function CameraConnectScreen({ initialEventId }: { initialEventId?: string }) {
  const app = useAppData();
  const { events, eventsLoading, isPhotographer, isCrew, cameraSession, cameraStatus } = app;
  const { notify } = useToast();
  const allowed = isPhotographer || isCrew;

  const access = useAsync<{ enabled?: unknown } | null>(
    () => (allowed ? cameraAccess<{ enabled?: unknown } | null>() : Promise.reject("forbidden")),
    [allowed],
  );
  const modelsLoad = useAsync<CameraModel[]>(() => (allowed ? cameraModels().then(modelsOf) : Promise.reject("forbidden")), [allowed]);

  const choices = useMemo(() => events.filter((e) => e.is_uploadable === true), [events]);
  const [target, setTarget] = useState(initialEventId && choices.some((e) => e.id === initialEventId) ? initialEventId : "");
  const [albumId, setAlbumId] = useState<number | null>(null);
  const [search, setSearch] = useState("");
  const [brand, setBrand] = useState<string | null>(null);
  const [model, setModel] = useState<CameraModel | null>(null);
  const [creating, setCreating] = useState(false);
  const [failed, setFailed] = useState(false);
  const [forced, setForced] = useState<ForcedProtocol>("auto");
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [savingCert, setSavingCert] = useState(false);

  useEffect(() => {
    if (target || choices.length === 0) return;
    setTarget(initialEventId && choices.some((e) => e.id === initialEventId) ? initialEventId : choices[0].id);
  }, [choices, target, initialEventId]);

  const albums = useAsync<Album[]>(() => (target ? albumsList(target).then(albumsOf, () => []) : Promise.resolve([])), [target]);

  // The starter reads the shell's operations as they are at the moment it uses them.
  const shell = useRef(app);
  shell.current = app;
  const starter = useMemo(
    () =>
      createSessionStarter<CameraSessionRecord>(
        (): StarterDeps<CameraSessionRecord> => ({
          revokeCurrent: () => shell.current.revokeCameraSession(),
          create: (r) => cameraSessionCreate<CameraSessionRecord>(r.eventId, r.modelKey, r.protocolPref, r.targetAlbumId),
          publish: (s, r) => shell.current.setCameraSession({ ...s, eventId: r.eventId } as CameraSession),
          revokeOrphan: (s, r) => cameraSessionRevoke(r.eventId, s.session_id),
        }),
      ),
    [],
  );
  // A start still on its way when the screen goes (another screen, or sign-out) is dropped, and a
  // session it gets is revoked: nobody would be left to show or end it.
  useEffect(() => () => starter.cancel(), [starter]);

  const shownSession =
    cameraSession && cameraSession.eventId === target && target ? (cameraSession as unknown as CameraSessionRecord) : null;
  const status = shownSession ? ((cameraStatus ?? null) as CameraStatusRecord | null) : null;
  const direct = supportsDirectTransfer(model);
  const protocol = shownProtocol(forced, shownSession, model);

  const startSession = async (m: CameraModel, proto: ForcedProtocol, album: number | null) => {
    if (!target) return;
    const outcome = await starter.start(
      { eventId: target, modelKey: m.model_key, protocolPref: proto === "auto" ? null : proto, targetAlbumId: album },
      {
        onCreating: () => {
          setCreating(true);
          setFailed(false);
        },
      },
    );
    if (outcome.kind === "superseded") return;
    setCreating(false);
    if (outcome.kind === "failed") {
      setFailed(true);
      notify("error", "Couldn't start a session: " + errorText(outcome.error));
    }
  };

  const stopStarting = () => {
    starter.cancel();
    setCreating(false);
    setFailed(false);
  };

  const chooseEvent = (id: string) => {
    setTarget(id);
    setModel(null);
    setBrand(null);
    setSearch("");
    setAlbumId(null);
    setForced("auto");
    setFailed(false);
  };

  const chooseModel = (m: CameraModel) => {
    setModel(m);
    setForced("auto");
    if (supportsDirectTransfer(m)) void startSession(m, "auto", albumId);
    else {
      stopStarting();
      void app.revokeCameraSession();
    }
  };

  const chooseAlbum = (value: string) => {
    const id = value === "" ? null : Number(value);
    setAlbumId(id);
    if (model && supportsDirectTransfer(model)) void startSession(model, forced, id);
  };

  const force = (p: ForcedProtocol) => {
    if (p === forced || !model || !supportsDirectTransfer(model)) return;
    setForced(p);
    void startSession(model, p, albumId);
  };

  const endSession = async () => {
    stopStarting();
    await app.revokeCameraSession();
    setModel(null);
    setBrand(null);
    setForced("auto");
    notify("info", "Camera session ended.");
  };

  const saveCertificate = async () => {
    if (savingCert) return;
    let dir: string | undefined;
    try {
      dir = dialogPaths(await dialogOpen({ directory: true, multiple: false }))[0];
    } catch {
      return;
    }
    if (!dir) return;
    setSavingCert(true);
    try {
      const saved = await cameraRootCertSave(dir);
      notify("success", "Root certificate saved to " + (saved?.saved_path ?? dir));
    } catch (e) {
      notify("error", "Couldn't save the root certificate: " + errorText(e));
    } finally {
      setSavingCert(false);
    }
  };

  const copy = async (label: string, value: string) => {
    if (await copyText(value)) notify("info", label + " copied.");
    else notify("error", "Copy failed.");
  };

  if (!allowed || (access.error !== null && isAccessLost(access.error)))
    return (
      <div className="page page-narrow">
        <Header />
        <PhotographerFeatureNotice feature="Camera Connect" icon="camera" />
      </div>
    );
  if (access.loading)
    return (
      <div className="page page-narrow">
        <Header />
        <LoadingState label="Checking camera access…" />
      </div>
    );
  if (access.error === null && access.data?.enabled !== true)
    return (
      <div className="page page-narrow">
        <Header />
        <EmptyState
          icon={<Icon name="wifi" size={26} />}
          title="Camera Connect isn't enabled"
          message="Wi-Fi camera ingest is granted per photographer account by an Quorvane admin. Ask an admin to enable it for your account and it'll appear here."
        />
      </div>
    );

  const models = modelsLoad.data ?? [];
  const view = modelListView(models, search, brand);
  const received = typeof status?.received_count === "number" ? status.received_count : 0;
  const showLive = (model !== null && direct) || shownSession !== null;

  const modelRow = (m: CameraModel) => {
    const on = model?.model_key === m.model_key;
    return (
      <li key={m.model_key}>
        <button type="button" className={on ? "cam-row cam-row-on" : "cam-row"} aria-pressed={on} onClick={() => chooseModel(m)}>
          <span className="cam-row-icon" aria-hidden="true">
            <Icon name="camera" size={16} />
          </span>
          <span className="cam-row-text">
            <span className="cam-row-label">{m.label}</span>
            {m.note && <span className="cam-row-note">{m.note}</span>}
          </span>
          <Chip tone={supportsDirectTransfer(m) ? "ok" : "neutral"}>{cameraProtocolLabel(m.selected_protocol)}</Chip>
        </button>
      </li>
    );
  };

  let list;
  if (modelsLoad.loading)
    list = (
      <div className="cam-list-state">
        <Spinner />
      </div>
    );
  else if (modelsLoad.error !== null)
    list = (
      <div className="cam-list-state">
        <span>Couldn't load the camera list.</span>
        <Button size="sm" onClick={modelsLoad.reload}>
          Retry
        </Button>
      </div>
    );
  else if (view.kind === "search")
    list =
      view.models.length === 0 ? (
        <div className="cam-list-state">{"No camera matches “" + view.query + "”."}</div>
      ) : (
        <ul className="cam-list">{view.models.map(modelRow)}</ul>
      );
  else if (view.kind === "brands")
    list = (
      <ul className="cam-list">
        {view.brands.map((b) => (
          <li key={b.brand}>
            <button type="button" className="cam-row" onClick={() => setBrand(b.brand)}>
              <span className="cam-row-text">
                <span className="cam-row-label">{b.brand}</span>
              </span>
              <span className="cam-row-count">{brandCountText(b.count)}</span>
              <Icon name="chevron-right" size={16} />
            </button>
          </li>
        ))}
      </ul>
    );
  else
    list = (
      <ul className="cam-list">
        <li>
          <button type="button" className="cam-row cam-back" onClick={() => setBrand(null)}>
            <Icon name="chevron-left" size={16} />
            <span className="cam-row-label">All brands</span>
            <span className="cam-row-note">{"· " + view.brand}</span>
          </button>
        </li>
        {view.models.map(modelRow)}
      </ul>
    );

  const expires = shownSession ? expiryText(shownSession.expires_at) : "";

  return (
    <div className="page page-narrow cam">
      <Header />
      <Card className="cam-target">
        <Field label="Target event">
          <Select value={target} disabled={eventsLoading || choices.length === 0} onChange={(e) => chooseEvent(e.target.value)}>
            {choices.length === 0 ? (
              <option value="">No events</option>
            ) : (
              <EventOptions events={choices} />
            )}
          </Select>
        </Field>
        <Field label="Collection" hint="Optional — defaults to the whole event">
          <Select value={albumId === null ? "" : String(albumId)} disabled={albums.loading || !target} onChange={(e) => chooseAlbum(e.target.value)}>
            <option value="">Whole event</option>
            <AlbumOptions albums={albums.data ?? []} />
          </Select>
        </Field>
      </Card>

      <Card className="cam-picker">
        <h3 className="cam-h3">Choose your camera</h3>
        <p className="cam-sub">We auto-select the right transfer method (FTPS or SFTP) for your body.</p>
        <div className="cam-search">
          <Icon name="search" size={16} />
          <TextInput
            aria-label="Search camera models"
            placeholder="Search Canon, Nikon, Sony…"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
        {list}
      </Card>

      {model && !direct && (
        <Card className="cam-nodirect">
          <h3 className="cam-h3">This body can't transfer over Wi-Fi on its own</h3>
          <p className="cam-sub">
            {model.needs_accessory
              ? "It needs a dedicated FTP transmitter or grip accessory to send photos. Once that's attached, pick the matching accessory model from the list."
              : "Pick a different body, or upload from your computer instead via the Upload screen."}
          </p>
        </Card>
      )}

      {showLive && (
        <>
          <Card className="cam-live">
            <div className="cam-live-head">
              <Chip tone={received > 0 ? "ok" : "neutral"}>
                <span className={received > 0 ? "cam-dot cam-dot-on" : "cam-dot"} aria-hidden="true" />
                {received > 0 ? "Receiving" : "Waiting"}
              </Chip>
              {shownSession && (
                <>
                  <Chip>{cameraProtocolLabel(protocol)}</Chip>
                  <Button variant="danger" size="sm" className="cam-end" onClick={() => void endSession()}>
                    End session
                  </Button>
                </>
              )}
            </div>
            <div className="cam-figures">
              <div className="cam-figure">
                <span className="cam-figure-value">{received}</span>
                <span className="cam-figure-label">photos received</span>
              </div>
              <div className="cam-figure">
                <span className="cam-figure-value">{formatBytes(status?.bytes_received) || "0 B"}</span>
                <span className="cam-figure-label">transferred</span>
              </div>
              <div className="cam-figure">
                <span className="cam-figure-value">{formatRelative(status?.last_seen_at) || "—"}</span>
                <span className="cam-figure-label">last seen</span>
              </div>
            </div>
            <p className="cam-sub">
              {received > 0
                ? "Photos are landing in the gallery as you shoot — leave this running for the whole shoot."
                : "Waiting for the first shot — finish the setup below, then press the shutter."}
            </p>
          </Card>

          {creating ? (
            <Card className="cam-creating">
              <Spinner />
              <span>Setting up a secure connection…</span>
            </Card>
          ) : failed ? (
            <Card className="cam-failed">
              <span>Couldn't set up the connection. Please try again.</span>
              <Button size="sm" onClick={() => model && void startSession(model, forced, albumId)}>
                Retry
              </Button>
            </Card>
          ) : shownSession ? (
            <Card className="cam-creds">
              <h3 className="cam-h3">Connection details</h3>
              <p className="cam-sub">Enter these in the camera's network menu. The password is shown once — copy it now.</p>
              <div className="cam-cred-rows">
                {credentialRows(shownSession).map((r) => (
                  <CredRow
                    key={r.label}
                    label={r.label}
                    value={r.value}
                    valueClassName={r.secret ? "cam-secret" : undefined}
                    copyLabel={"Copy " + r.label}
                    onCopy={() => void copy(r.label, r.value)}
                  />
                ))}
              </div>
              {expires && <p className="cam-expiry">{"These credentials expire " + expires}</p>}
            </Card>
          ) : null}

          {shownSession && model && (
            <Card className="cam-setup">
              <h3 className="cam-h3">Set up your camera</h3>
              <ol className="cam-steps">
                {cameraSetupSteps(model.make, shownSession.protocol, shownSession.port).map((s, i) => (
                  <li key={i}>
                    <span className="cam-stepnum">{i + 1}</span>
                    <span>{s}</span>
                  </li>
                ))}
              </ol>
            </Card>
          )}
        </>
      )}

      {model && (
        <Card className="cam-advanced">
          <button
            type="button"
            className="cam-adv-toggle"
            aria-expanded={advancedOpen}
            onClick={() => setAdvancedOpen((o) => !o)}
          >
            <span>Advanced</span>
            <Icon name="chevron-down" size={16} className={advancedOpen ? "cam-caret cam-caret-open" : "cam-caret"} />
          </button>
          {advancedOpen && (
            <div className="cam-adv-body">
              <div className="cam-adv-row">
                <span className="cam-adv-label">Force transfer protocol</span>
                <div className="segmented" role="group" aria-label="Force transfer protocol">
                  {(["auto", "ftps", "sftp"] as const).map((p) => (
                    <button key={p} type="button" className={forced === p ? "seg seg-on" : "seg"} aria-pressed={forced === p} onClick={() => force(p)}>
                      {cameraProtocolLabel(p)}
                    </button>
                  ))}
                </div>
              </div>
              {protocol === "ftps" ? (
                <div className="cam-adv-row">
                  <p className="cam-sub">
                    Some cameras need this to trust the FTPS server. Save it to the camera's SD card and load it in the
                    network menu.
                  </p>
                  <Button size="sm" icon={<Icon name="download" />} disabled={savingCert} onClick={() => void saveCertificate()}>
                    {savingCert ? "Saving…" : "Download root certificate"}
                  </Button>
                </div>
              ) : (
                <p className="cam-sub">The root certificate download applies to FTPS connections only.</p>
              )}
            </div>
          )}
        </Card>
      )}
    </div>
  );
}
