// The event's albums: the list, or one album while it is open. Coming back loads the list again.
import { useState } from "react";
import type { Album } from "./albums";
import { AlbumList } from "./AlbumList";
import { AlbumView } from "./AlbumView";
import "../team/team.css";
import "./albums.css";

export interface AlbumsTabProps {
  eventId: string;
}

export function AlbumsTab({ eventId }: AlbumsTabProps) {
  const [open, setOpen] = useState<Album | null>(null);
  if (open)
    return <AlbumView key={open.id} eventId={eventId} album={open} onBack={() => setOpen(null)} onDeleted={() => setOpen(null)} />;
  return <AlbumList eventId={eventId} onOpen={setOpen} />;
}
