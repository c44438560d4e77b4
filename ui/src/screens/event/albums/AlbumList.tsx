// The event's albums as cards, with the form that creates a new one.
import { useState } from "react";
import { albumCreate, albumsList } from "../../../bridge/commands";
import { useAsync } from "../../../hooks/useAsync";
import { useMounted } from "../../../hooks/useMounted";
import { Button, EmptyState, ErrorState, Icon, LoadingState, TextInput } from "../../../kit";
import { errorText } from "../../../lib/errors";
import { formatCount } from "../../../lib/format";
import { useToast } from "../../../shell/toast";
import { albumsOf, s, type Album } from "./albums";
import { pictureUrl } from "../../../lib/pictures";
import { releaseOnUnmount } from "../../../media/releasePicture";

export interface AlbumListProps {
  eventId: string;
  onOpen: (album: Album) => void;
}

export function AlbumList({ eventId, onOpen }: AlbumListProps) {
  const toast = useToast();
  const list = useAsync(() => albumsList(eventId).then(albumsOf), [eventId]);
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const mounted = useMounted();

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || creating) return;
    setCreating(true);
    try {
      await albumCreate(eventId, trimmed);
      if (!mounted.current) return;
      setName("");
      setFormOpen(false);
      toast.notify("success", `Album “${trimmed}” created.`);
      list.reload();
    } catch (e) {
      if (mounted.current) toast.notify("error", `Couldn't create album: ${errorText(e)}`);
    } finally {
      if (mounted.current) setCreating(false);
    }
  };

  if (list.loading && list.data === undefined) return <LoadingState label="Loading albums…" />;
  if (list.error !== null) return <ErrorState message={list.error} onRetry={list.reload} />;
  const albums = list.data ?? [];

  return (
    <div className="tabpane albums">
      <div className="tabpane-bar">
        <span className="tabpane-count">
          {albums.length} album{s(albums.length)}
        </span>
        {!formOpen && (
          <Button size="sm" icon={<Icon name="plus" size={15} />} onClick={() => setFormOpen(true)}>
            New album
          </Button>
        )}
      </div>
      {formOpen && (
        <div className="invite-add">
          <TextInput
            autoFocus
            value={name}
            placeholder="Album name (e.g. Ceremony, Reception)"
            aria-label="Album name"
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void create();
              } else if (e.key === "Escape") {
                // The form's own key: the screen behind it does not see it.
                e.preventDefault();
                e.stopPropagation();
                setFormOpen(false);
              }
            }}
          />
          <Button variant="accent" loading={creating} disabled={name.trim() === ""} onClick={() => void create()}>
            Create
          </Button>
          <Button variant="ghost" onClick={() => setFormOpen(false)}>
            Cancel
          </Button>
        </div>
      )}
      {albums.length === 0 ? (
        <EmptyState
          icon={<Icon name="album" size={26} />}
          title="No albums yet"
          message="Group photos into albums like Ceremony or Reception. Create one above, then add photos from the gallery."
        />
      ) : (
        <div className="album-grid">
          {albums.map((a) => {
            const count = typeof a.media_count === "number" ? a.media_count : 0;
            return (
              <button key={a.id} type="button" className="album-card" onClick={() => onOpen(a)}>
                <span className="album-card-cover">
                  {pictureUrl(a.cover_url) ? (
                    <img ref={releaseOnUnmount} src={pictureUrl(a.cover_url)} alt="" loading="lazy" decoding="async" />
                  ) : (
                    <Icon name="album" size={28} />
                  )}
                </span>
                <span className="album-card-name" title={a.name} dir="auto">
                  {a.name}
                </span>
                <span className="album-card-meta">
                  {formatCount(count)} photo{s(count)}
                </span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
