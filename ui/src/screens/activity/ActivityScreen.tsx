import { ScreenPlaceholder } from "../../shell/ScreenPlaceholder";

export function ActivityScreen() {
  return <ScreenPlaceholder title="Activity" icon="zap" />;
}
