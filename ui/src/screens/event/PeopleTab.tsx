import { TabPlaceholder, type EventTabProps } from "./TabPlaceholder";

export function PeopleTab(_props: EventTabProps) {
  return <TabPlaceholder title="People" icon="faces" />;
}
