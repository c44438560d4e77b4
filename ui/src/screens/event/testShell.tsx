// The shell's providers and navigation around a screen under test, with the harness's app data
// (spies where the tests look) and a probe of the route.
import { configure, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";
import type { Route } from "../../lib/nav";
import { AppDataProvider, type AppData } from "../../shell/appData";
import { NavProvider, useNav } from "../../shell/nav";
import { ToastProvider } from "../../shell/toast";
import { appData as harnessAppData } from "../screenHarness";

// A loaded machine can take seconds between a reply and the render it causes; a wait is not an
// assertion about speed.
configure({ asyncUtilTimeout: 10_000 });

export function appData(over: Partial<AppData> = {}): AppData {
  const filters = new Map<string, unknown>();
  return harnessAppData({
    events: [
      { id: "ev-1", name: "Harbour wedding", is_uploadable: true },
      { id: "ev-2", name: "Winter gala", is_uploadable: true },
      { id: "ev-3", name: "Friends’ reunion", is_uploadable: false },
    ],
    reloadEvents: vi.fn(),
    libraryChanged: vi.fn(),
    startFolderWatch: vi.fn(),
    stopFolderWatch: vi.fn(async () => {}),
    setActingPhotographerId: vi.fn(),
    setCameraSession: vi.fn(),
    setCullDraft: vi.fn(),
    getGalleryFilters: (k: string) => filters.get(k),
    setGalleryFilters: vi.fn((k: string, f: unknown) => void filters.set(k, f)),
    ...over,
  });
}

export const route: { current: Route | null } = { current: null };

function RouteProbe() {
  route.current = useNav().route;
  return null;
}

export function renderInShell(ui: ReactNode, app: AppData = appData(), initial: Route = { name: "event", eventId: "ev-1" }) {
  const wrap = (node: ReactNode, data: AppData = app) => (
    <ToastProvider>
      <NavProvider initial={initial}>
        <AppDataProvider value={data}>
          <RouteProbe />
          {node}
        </AppDataProvider>
      </NavProvider>
    </ToastProvider>
  );
  const utils = render(wrap(ui));
  // Renders again, with other app data when given, as the shell does when it publishes.
  return { ...utils, app, rerender: (node: ReactNode, data: AppData = app) => utils.rerender(wrap(node, data)) };
}

// The texts of the toasts shown now, with their kinds.
export const toasts = () =>
  [...document.querySelectorAll(".toast")].map((t) => `${t.className.replace(/^.*toast-(\w+).*$/, "$1")}: ${t.querySelector(".toast-msg")?.textContent}`);
