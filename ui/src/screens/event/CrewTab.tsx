import { TabPlaceholder, type EventTabProps } from "./TabPlaceholder";

export function CrewTab(_props: EventTabProps) {
  return <TabPlaceholder title="Crew" icon="users" />;
}
