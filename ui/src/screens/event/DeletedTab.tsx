import { TabPlaceholder, type EventTabProps } from "./TabPlaceholder";

export function DeletedTab(_props: EventTabProps) {
  return <TabPlaceholder title="Deleted" icon="trash" />;
}
