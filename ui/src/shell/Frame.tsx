// The signed-in frame: the sidebar beside a column of the top bar, the banners and the screen of
// the current route. Built anew at each sign-in, so the route starts at the dashboard.
import { ReloginBanner, UpdateBanner } from "./banners";
import { NavProvider, useNav } from "./nav";
import { screenFor } from "./routes";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import "./shell.css";

export function Frame({ staleShown }: { staleShown: boolean }) {
  return (
    <NavProvider>
      <div className="shell">
        <Sidebar />
        <div className="shell-main">
          <TopBar />
          {staleShown && <ReloginBanner />}
          <UpdateBanner />
          <CurrentScreen />
        </div>
      </div>
    </NavProvider>
  );
}

function CurrentScreen() {
  const { route } = useNav();
  return <main className="shell-screen">{screenFor(route)}</main>;
}
