import { TabPlaceholder, type EventTabProps } from "./TabPlaceholder";

export function GuestsTab(_props: EventTabProps) {
  return <TabPlaceholder title="Guests" icon="user" />;
}
