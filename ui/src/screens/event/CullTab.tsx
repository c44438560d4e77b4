import { TabPlaceholder, type EventTabProps } from "./TabPlaceholder";

export function CullTab(_props: EventTabProps) {
  return <TabPlaceholder title="Review & cull" icon="sparkles" />;
}
