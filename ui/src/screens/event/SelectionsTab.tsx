import { TabPlaceholder, type EventTabProps } from "./TabPlaceholder";

export function SelectionsTab(_props: EventTabProps) {
  return <TabPlaceholder title="Selections" icon="heart" />;
}
