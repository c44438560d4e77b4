import { TabPlaceholder, type EventTabProps } from "./TabPlaceholder";

export interface DesignTabProps extends EventTabProps {
  // The loaded event (`event_detail`).
  event: Record<string, unknown>;
  // After a save: the page asks for the event again.
  onSaved: () => void;
}

export function DesignTab(_props: DesignTabProps) {
  return <TabPlaceholder title="Design" icon="palette" />;
}
