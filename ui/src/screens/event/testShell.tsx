// The shell's providers around a screen under test, with app data the test sets and a probe of
// the route.
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";
import type { Route } from "../../lib/nav";
import { AppDataProvider, BUILTIN_COVER, type AppData } from "../../shell/appData";
import { NavProvider, useNav } from "../../shell/nav";
import { ToastProvider } from "../../shell/toast";

export function appData(over: Partial<AppData> = {}): AppData {
  const filters = new Map<string, unknown>();
  return {
    profile: null,
    role: "photographer",
    isPhotographer: true,
    managedPages: [],
    isCrew: false,
    canUpload: true,
    actingPhotographerId: null,
    actingStudio: null,
    setActingPhotographerId: vi.fn(),
    events: [
      { id: "ev-1", name: "Harbour wedding", is_uploadable: true },
      { id: "ev-2", name: "Winter gala", is_uploadable: true },
      { id: "ev-3", name: "Friends’ reunion", is_uploadable: false },
    ],
    eventsLoading: false,
    eventsError: null,
    reloadEvents: vi.fn(),
    storage: null,
    defaultCover: BUILTIN_COVER,
    galleryZipExportEnabled: true,
    insights: {} as AppData["insights"],
    watches: [],
    startFolderWatch: vi.fn(),
    stopFolderWatch: vi.fn(async () => {}),
    resumedCount: 0,
    cameraSession: null,
    cameraStatus: null,
    setCameraSession: vi.fn(),
    revokeCameraSession: vi.fn(async () => {}),
    getCullDraft: () => undefined,
    setCullDraft: vi.fn(),
    getGalleryFilters: (k: string) => filters.get(k),
    setGalleryFilters: vi.fn((k: string, f: unknown) => void filters.set(k, f)),
    signOut: vi.fn(async () => true),
    signingOut: false,
    ...over,
  } as AppData;
}

export const route: { current: Route | null } = { current: null };

function RouteProbe() {
  route.current = useNav().route;
  return null;
}

export function renderInShell(ui: ReactNode, app: AppData = appData(), initial: Route = { name: "event", eventId: "ev-1" }) {
  const wrap = (node: ReactNode) => (
    <ToastProvider>
      <NavProvider initial={initial}>
        <AppDataProvider value={app}>
          <RouteProbe />
          {node}
        </AppDataProvider>
      </NavProvider>
    </ToastProvider>
  );
  const utils = render(wrap(ui));
  return { ...utils, app, rerender: (node: ReactNode) => utils.rerender(wrap(node)) };
}

// The texts of the toasts shown now, with their kinds.
export const toasts = () =>
  [...document.querySelectorAll(".toast")].map((t) => `${t.className.replace(/^.*toast-(\w+).*$/, "$1")}: ${t.querySelector(".toast-msg")?.textContent}`);
