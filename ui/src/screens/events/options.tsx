// The entries of the selects that pick an event, or an album of one.

export function EventOptions({ events }: { events: readonly { id: string; name: string }[] }) {
  return events.map((e) => (
    <option key={e.id} value={e.id} dir="auto">
      {e.name}
    </option>
  ));
}

export function AlbumOptions({ albums }: { albums: readonly { id: number; name?: string }[] }) {
  return albums.map((a) => (
    <option key={a.id} value={String(a.id)} dir="auto">
      {a.name}
    </option>
  ));
}
