// Adds chosen photos to an album of the event, or to a new one made on the spot.
import { useEffect, useRef, useState } from "react";
import type { GiveBack } from "../../hooks/useFocusReturn";
import { albumAddMedia, albumCreate, albumsList } from "../../bridge/commands";
import { Button, Icon, LoadingState, Modal, TextInput } from "../../kit";
import { errorText } from "../../lib/errors";
import { useToast } from "../../shell/toast";
import { plural } from "./gallery";
import "./event.css";

export interface AddToAlbumDialogProps {
  open: boolean;
  onClose: () => void;
  eventId: string;
  mediaIds: number[];
  // The number of photos the platform added.
  onAdded: (added: number) => void;
  // Where the focus goes as the dialog closes, when not back to its opener.
  giveBack?: GiveBack;
}

interface Album {
  id: number;
  name: string;
  media_count?: number;
}

const addedCount = (reply: unknown): number => {
  const added = (reply as { added?: unknown } | null)?.added;
  return Array.isArray(added) ? added.length : 0;
};

function albumsOf(reply: unknown): Album[] {
  const items = (reply as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? (items.filter((a) => a && typeof a === "object") as Album[]) : [];
}

export function AddToAlbumDialog({ open, onClose, eventId, mediaIds, onAdded, giveBack }: AddToAlbumDialogProps) {
  const toast = useToast();
  const [albums, setAlbums] = useState<Album[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState("");
  const [busyAlbum, setBusyAlbum] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const live = useRef(0);

  // Every opening starts with the button, an empty name and a fresh list.
  useEffect(() => {
    if (!open) return;
    const run = ++live.current;
    setCreating(false);
    setName("");
    setAlbums(null);
    setLoadError(null);
    albumsList(eventId).then(
      (reply) => run === live.current && setAlbums(albumsOf(reply)),
      (e) => run === live.current && setLoadError(errorText(e)),
    );
    return () => {
      live.current++;
    };
  }, [open, eventId]);

  const busy = busyAlbum !== null || saving;

  const addTo = async (album: Album) => {
    if (mediaIds.length === 0 || busy) return;
    setBusyAlbum(album.id);
    try {
      const reply = await albumAddMedia(eventId, album.id, mediaIds);
      onAdded(addedCount(reply));
      onClose();
    } catch (e) {
      toast.notify("error", `Couldn't add to album: ${errorText(e)}`);
    } finally {
      setBusyAlbum(null);
    }
  };

  const createAndAdd = async () => {
    const trimmed = name.trim();
    if (!trimmed || busy) return;
    setSaving(true);
    try {
      const made = await albumCreate<{ id?: unknown }>(eventId, trimmed);
      const reply = await albumAddMedia(eventId, Number(made?.id), mediaIds);
      onAdded(addedCount(reply));
      onClose();
    } catch (e) {
      toast.notify("error", `Couldn't create album: ${errorText(e)}`);
    } finally {
      setSaving(false);
    }
  };

  let body;
  if (loadError !== null) {
    body = (
      <div className="field-error" role="alert">
        {loadError}
      </div>
    );
  } else if (albums === null) {
    body = <LoadingState label="Loading albums…" />;
  } else {
    body = (
      <>
        {creating ? (
          <form
            className="album-new-row"
            onSubmit={(e) => {
              e.preventDefault();
              void createAndAdd();
            }}
          >
            <TextInput
              autoFocus
              value={name}
              placeholder="New album name"
              aria-label="New album name"
              onChange={(e) => setName(e.target.value)}
            />
            <Button type="submit" size="sm" variant="accent" loading={saving} disabled={!name.trim() || busyAlbum !== null}>
              Create &amp; add
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setCreating(false)} disabled={saving}>
              Cancel
            </Button>
          </form>
        ) : (
          <Button size="sm" icon={<Icon name="plus" size={15} />} onClick={() => setCreating(true)}>
            New album
          </Button>
        )}
        {albums.length === 0 ? (
          !creating && <p className="album-pick-empty">No albums yet — create one above.</p>
        ) : (
          <ul className="album-pick-list">
            {albums.map((a) => (
              <li key={a.id} className="album-pick-row">
                <span className="album-pick-icon" aria-hidden="true">
                  <Icon name="album" size={18} />
                </span>
                <span className="album-pick-text">
                  <strong className="album-pick-name" title={a.name} dir="auto">
                    {a.name}
                  </strong>
                  <span className="album-pick-count">{plural(typeof a.media_count === "number" ? a.media_count : 0, "photo")}</span>
                </span>
                <Button size="sm" loading={busyAlbum === a.id} disabled={busy} onClick={() => void addTo(a)} aria-label={`Add to ${a.name}`}>
                  Add
                </Button>
              </li>
            ))}
          </ul>
        )}
      </>
    );
  }

  return (
    <Modal
      open={open}
      onClose={onClose}
      title={`Add ${plural(mediaIds.length, "photo")} to album`}
      giveBack={giveBack}
      footer={
        <Button variant="ghost" onClick={onClose}>
          Close
        </Button>
      }
    >
      <div className="album-pick">{body}</div>
    </Modal>
  );
}
