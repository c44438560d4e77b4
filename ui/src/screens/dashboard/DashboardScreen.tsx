import { ScreenPlaceholder } from "../../shell/ScreenPlaceholder";

export function DashboardScreen() {
  return <ScreenPlaceholder title="Dashboard" icon="dashboard" />;
}
