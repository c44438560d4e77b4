// The access tokens of the Lightroom Classic plug-in, and how to install it. A newly minted token
// lives only in this screen's state until its show-once dialog closes: it is never written to
// storage or a log, and once the dialog is gone it is gone from the page too.
import { useState, type ReactNode } from "react";
import { pluginTokenCreate, pluginTokenRevoke, pluginTokensList } from "../../bridge/commands";
import { useAsync } from "../../hooks/useAsync";
import { Button, Card, Chip, EmptyState, ErrorState, Field, Icon, LoadingState, Modal, TextInput } from "../../kit";
import { copyText } from "../../lib/dom";
import { errorText, isAccessLost } from "../../lib/errors";
import { formatDate, formatRelative } from "../../lib/format";
import { openWebPath } from "../../lib/links";
import { useAppData } from "../../shell/appData";
import { PhotographerFeatureNotice } from "../PhotographerFeatureNotice";
import { useToast } from "../../shell/toast";
import "../sharing/sharing.css";
import "./lightroom.css";

export const PLUGIN_ZIP_PATH = "/downloads/Quorvane-Lightroom-Plugin.zip";

export interface PluginToken {
  id: number;
  label?: string;
  created_at?: string;
  last_used_at?: string | null;
  revoked?: boolean;
}

function tokensOf(reply: unknown): PluginToken[] {
  const list = Array.isArray(reply) ? reply : (reply as { items?: unknown } | null)?.items;
  return Array.isArray(list) ? list.filter((t): t is PluginToken => typeof t === "object" && t !== null) : [];
}

const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : "");

const openPlugin = () => void openWebPath(PLUGIN_ZIP_PATH).catch(() => {});

function Head({ subtitle, note, actions }: { subtitle: string; note?: ReactNode; actions?: ReactNode }) {
  return (
    <div className="page-head">
      <div>
        <h2 className="page-title">Lightroom plugin</h2>
        <p className="page-sub">{subtitle}</p>
        {note}
      </div>
      {actions && <div className="page-actions">{actions}</div>}
    </div>
  );
}

const Code = ({ children }: { children: ReactNode }) => <code className="lr-code">{children}</code>;

function SetupCard() {
  return (
    <Card className="lr-steps">
      <div className="lr-steps-head">
        <h3 className="lr-h3">Set up the plugin</h3>
        <Button variant="accent" size="sm" icon={<Icon name="download" />} onClick={openPlugin}>
          Download plugin (.zip)
        </Button>
      </div>
      <ol className="lr-steplist">
        <li>
          <span className="lr-stepnum">1</span>
          <span>
            Download the Quorvane plugin (button above) and <b>unzip</b> it.
          </span>
        </li>
        <li>
          <span className="lr-stepnum">2</span>
          <span>
            In Lightroom Classic, open <b>File ▸ Plug-in Manager ▸ Add</b> and select the unzipped <Code>Quorvane.lrplugin</Code>{" "}
            folder.
          </span>
        </li>
        <li>
          <span className="lr-stepnum">3</span>
          <span>
            In the <b>Publish Services</b> panel, click <b>Quorvane ▸ Set Up</b>, paste a token from <b>Your tokens</b> below,
            click <b>Connect</b>, pick your <b>event</b>, then <b>Save</b>. One publish service publishes to one event.
          </span>
        </li>
        <li>
          <span className="lr-stepnum">4</span>
          <span>
            To publish into a <b>collection</b> (Ceremony, Reception…): right-click the <b>Quorvane</b> service ▸{" "}
            <b>Create Published Collection</b> and name it — it maps to the Quorvane collection of that name (created
            automatically on first publish). The default <b>Event photos</b> collection goes to the event itself.
          </span>
        </li>
        <li>
          <span className="lr-stepnum">5</span>
          <span>
            Drag photos into a collection and click <b>Publish</b> — they upload straight into the gallery. Editing a
            published photo re-publishes it; removing it deletes it from the event.
          </span>
        </li>
      </ol>
      <p className="lr-req">
        Requires <b>Lightroom Classic</b> on macOS or Windows — Lightroom CC / mobile aren't supported.
      </p>
      <p className="lr-hint">
        Not showing up? Make sure you selected the unzipped <Code>Quorvane.lrplugin</Code> folder, not the .zip. If a
        publish fails with an auth error, the token may be revoked — mint a fresh one below.
      </p>
    </Card>
  );
}

export function LightroomScreen() {
  const { isPhotographer, isCrew, actingPhotographerId, actingStudio } = useAppData();
  const { notify } = useToast();
  const eligible = isPhotographer || isCrew;
  const hasStudio = isPhotographer || !!actingPhotographerId;
  const acting = actingPhotographerId ?? undefined;
  const listing = eligible && hasStudio;

  const tokens = useAsync(
    () => (listing ? pluginTokensList(acting).then(tokensOf) : Promise.resolve<PluginToken[]>([])),
    [listing, acting],
  );

  const [minting, setMinting] = useState(false);
  const [mintOpen, setMintOpen] = useState(false);
  const [label, setLabel] = useState("");
  // The one place a created token is held.
  const [created, setCreated] = useState<{ token: string } | null>(null);

  if (eligible && !hasStudio) return <div className="page page-narrow"><LoadingState label="Loading your studio…" /></div>;

  const lost = tokens.error !== null && isAccessLost(tokens.error);
  if (!eligible || lost)
    return (
      <div className="page page-narrow">
        <Head subtitle="Publish from Lightroom Classic straight into an event." />
        {eligible && !isPhotographer ? (
          <EmptyState
            icon={<Icon name="lock" size={26} />}
            title="You can't manage this studio's plugin tokens"
            message="Your access to this studio's page may have changed. Ask the studio owner to grant you page access, then reopen this tab."
          />
        ) : (
          <PhotographerFeatureNotice feature="The Lightroom plugin" icon="plug" />
        )}
      </div>
    );

  const mint = async () => {
    const name = label.trim();
    if (!name || minting) return;
    setMinting(true);
    try {
      const answer = await pluginTokenCreate<{ token?: unknown }>(name, acting);
      setCreated({ token: typeof answer?.token === "string" ? answer.token : "" });
      setMintOpen(false);
      setLabel("");
      tokens.reload();
    } catch (e) {
      notify("error", "Couldn't mint token: " + errorText(e));
    } finally {
      setMinting(false);
    }
  };

  const revoke = async (t: PluginToken) => {
    try {
      await pluginTokenRevoke(t.id, acting);
      notify("info", "Token revoked.");
      tokens.reload();
    } catch (e) {
      notify("error", "Revoke failed: " + errorText(e));
    }
  };

  const copyToken = async () => {
    if (!created) return;
    if (await copyText(created.token)) notify("info", "Token copied.");
    else notify("error", "Copy failed.");
  };

  const studio = actingStudio as { studio_name?: unknown; owner_name?: unknown } | null;
  const studioName = studio ? trimmed(studio.studio_name) || trimmed(studio.owner_name) || "this studio" : "";
  const list = tokens.data ?? [];

  return (
    <div className="page page-narrow">
      <Head
        subtitle="Publish from Lightroom Classic straight into an event. Mint an API token per machine and revoke it anytime."
        note={
          studio ? (
            <p className="lr-acting-note">
              These tokens belong to <b>{studioName}</b> — anything you publish lands in their gallery.
            </p>
          ) : undefined
        }
        actions={
          <>
            <Button variant="ghost" icon={<Icon name="download" />} onClick={openPlugin}>
              Download plugin
            </Button>
            <Button variant="primary" icon={<Icon name="plus" />} onClick={() => setMintOpen(true)}>
              New token
            </Button>
          </>
        }
      />
      <SetupCard />
      <section className="lr-section" aria-labelledby="lr-tokens-title">
        <h3 className="lr-h3" id="lr-tokens-title">
          Your tokens
        </h3>
        {tokens.loading ? (
          <LoadingState label="Loading tokens…" />
        ) : tokens.error !== null ? (
          <ErrorState message={tokens.error} onRetry={tokens.reload} />
        ) : list.length === 0 ? (
          <EmptyState
            icon={<Icon name="key" size={26} />}
            title="No tokens yet"
            message="Mint a token to connect the Lightroom Publish Service."
            action={{ label: "New token", onClick: () => setMintOpen(true) }}
          />
        ) : (
          <Card pad={false}>
            <ul className="lr-tokens">
              {list.map((t) => (
                <li className="lr-token" key={t.id}>
                  <span className="lr-token-icon" aria-hidden="true">
                    <Icon name="key" size={16} />
                  </span>
                  <span className="lr-token-text">
                    <span className="lr-token-label" title={t.label} dir="auto">
                      {t.label}
                    </span>
                    <span className="lr-token-meta">
                      {"Created " + (formatDate(t.created_at) || "—")}
                      {t.last_used_at ? " · used " + formatRelative(t.last_used_at) : " · never used"}
                    </span>
                  </span>
                  {t.revoked ? (
                    <Chip>Revoked</Chip>
                  ) : (
                    <Button variant="ghost" size="sm" onClick={() => void revoke(t)}>
                      Revoke
                    </Button>
                  )}
                </li>
              ))}
            </ul>
          </Card>
        )}
      </section>

      <Modal
        open={mintOpen}
        onClose={() => {
          if (!minting) setMintOpen(false);
        }}
        title="New plugin token"
        footer={
          <>
            <Button variant="ghost" disabled={minting} onClick={() => setMintOpen(false)}>
              Cancel
            </Button>
            <Button variant="primary" loading={minting} disabled={!label.trim()} onClick={() => void mint()}>
              Mint token
            </Button>
          </>
        }
      >
        <Field label="Label" hint="Name it after the machine (e.g. Studio iMac)">
          <TextInput
            autoFocus
            placeholder="Studio iMac"
            value={label}
            onChange={(e) => setLabel(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void mint();
              }
            }}
          />
        </Field>
      </Modal>

      <Modal
        open={created !== null}
        onClose={() => setCreated(null)}
        title="Copy your token now"
        footer={
          <Button variant="primary" onClick={() => setCreated(null)}>
            Done
          </Button>
        }
      >
        <p className="lr-once-hint">
          This is shown only once. In Lightroom, paste it into the plugin's <b>Quorvane ▸ Set Up</b> dialog, then click
          Connect.
        </p>
        <div className="lr-secret">
          <code className="lr-secret-val">{created?.token}</code>
          <button type="button" className="cred-copy" aria-label="Copy token" onClick={() => void copyToken()}>
            <Icon name="copy" size={15} />
          </button>
        </div>
      </Modal>
    </div>
  );
}
