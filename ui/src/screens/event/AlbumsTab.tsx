import { TabPlaceholder, type EventTabProps } from "./TabPlaceholder";

export function AlbumsTab(_props: EventTabProps) {
  return <TabPlaceholder title="Albums" icon="album" />;
}
