// The signed-in frame: the sidebar beside a column of the top bar, the banners and the screen of
// the current route. Built anew at each sign-in, so the route starts at the dashboard.
import { useEffect, useRef } from "react";
import { openModalCount } from "../hooks/useModalOpen";
import { HaltedBanner, ReloginBanner, UnreachableBanner, UpdateBanner } from "./banners";
import { NavProvider, useNav } from "./nav";
import { screenFor } from "./routes";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import "./shell.css";

export function Frame({ staleShown, unreachable }: { staleShown: boolean; unreachable: boolean }) {
  return (
    <NavProvider>
      <div className="shell">
        <Sidebar />
        <div className="shell-main">
          <TopBar />
          {unreachable && <UnreachableBanner />}
          <HaltedBanner />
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
  const main = useRef<HTMLElement>(null);
  // A new screen, the first one after sign-in included, takes the focus into its region, so the
  // keyboard goes on from there instead of from the top of the page. A screen that placed the
  // focus itself keeps it, and so does a dialog that is open.
  useEffect(() => {
    const el = main.current;
    if (!el || openModalCount() > 0 || el.contains(document.activeElement)) return;
    el.focus({ preventScroll: true });
  }, [route]);
  return (
    <main ref={main} className="shell-screen" tabIndex={-1}>
      {screenFor(route)}
    </main>
  );
}
