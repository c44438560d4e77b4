import { ScreenPlaceholder } from "../../shell/ScreenPlaceholder";

export function EventsScreen() {
  return <ScreenPlaceholder title="Events" icon="calendar" />;
}
