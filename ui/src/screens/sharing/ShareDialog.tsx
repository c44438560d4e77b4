// Hands guests the way into an event: the QR code of the join link, the join code, and the join
// and gallery links, each with a copy button.
import { Button, Icon } from "../../kit";
import { Modal } from "../../kit/Modal";
import { copyText } from "../../lib/dom";
import { openWebPath } from "../../lib/links";
import { useToast } from "../../shell/toast";
import { CredRow } from "./CredRow";
import { galleryLink, joinLink, joinPath } from "./links";
import { QrCode } from "./QrCode";
import "./sharing.css";

export interface ShareDialogProps {
  open: boolean;
  onClose: () => void;
  eventId: string;
  eventName: string;
  joinCode?: string | null;
}

export const SHARE_QR_SIZE = 188;

export function ShareDialog({ open, onClose, eventId, eventName, joinCode }: ShareDialogProps) {
  const { notify } = useToast();
  const code = typeof joinCode === "string" && joinCode !== "" ? joinCode : null;
  const join = joinLink(eventId, code);
  const gallery = galleryLink(eventId);

  const copy = async (label: string, value: string) => {
    if (await copyText(value)) notify("success", label + " copied.");
    else notify("error", "Copy failed.");
  };

  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Share this event"
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Close
          </Button>
          <Button icon={<Icon name="external-link" />} onClick={() => void openWebPath(joinPath(eventId, code)).catch(() => {})}>
            Open in browser
          </Button>
        </>
      }
    >
      <div className="share">
        <div className="share-qr">
          <QrCode value={join} size={SHARE_QR_SIZE} />
        </div>
        <p className="share-lead">
          Guests scan this or open the link to join {eventName ? <b dir="auto">{eventName}</b> : "the event"} and find their photos.
        </p>
        {code === null ? (
          <p className="share-hint" role="status">
            This event has no join code yet, so the code isn't embedded in the link — guests will need to be invited or
            request access.
          </p>
        ) : (
          <div className="share-code">
            <span className="cred-label">Join code</span>
            <span className="share-code-val">{"#" + code}</span>
            <button type="button" className="cred-copy" aria-label="Copy join code" onClick={() => void copy("Join code", code)}>
              <Icon name="copy" size={15} />
            </button>
          </div>
        )}
        <div className="share-links">
          <CredRow label="Join link" value={join} copyLabel="Copy join link" onCopy={() => void copy("Join link", join)} />
          <CredRow label="Gallery link" value={gallery} copyLabel="Copy gallery link" onCopy={() => void copy("Gallery link", gallery)} />
        </div>
      </div>
    </Modal>
  );
}
