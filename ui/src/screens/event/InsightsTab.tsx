import { TabPlaceholder, type EventTabProps } from "./TabPlaceholder";

export function InsightsTab(_props: EventTabProps) {
  return <TabPlaceholder title="Insights" icon="zap" />;
}
