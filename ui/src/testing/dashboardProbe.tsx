// Shell tests let the Dashboard stand in for every screen: it hands the test what the shell
// publishes. Mock the Dashboard's module with this one:
//   vi.mock("../screens/dashboard/DashboardScreen", () => import("../testing/dashboardProbe"));
import { useAppData, type AppData } from "../shell/appData";

export const probe: { current: AppData | null } = { current: null };

export function DashboardScreen() {
  probe.current = useAppData();
  return <p>dashboard probe</p>;
}
