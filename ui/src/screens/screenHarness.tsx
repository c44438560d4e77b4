// Renders one screen as the signed-in frame would: theme, toasts and the shell's app data, with
// the stand-in bridge answering its commands. Tests give only the app data they care about.
import { render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactElement } from "react";
import { BUILTIN_COVER, AppDataProvider, type AppData } from "../shell/appData";
import { EMPTY_PROGRESS, deriveInsights } from "../shell/insights";
import { ThemeProvider } from "../shell/theme";
import { ToastProvider } from "../shell/toast";
import { installStandInBridge, type StandInScript } from "../testing/standInBridge";

// Testing Library settles its async work on a timer that it advances by itself only under
// Jest's fake timers; this gives it Vitest's, for the tests that fake time.
(globalThis as { jest?: unknown }).jest ??= { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) };

export function appData(over: Partial<AppData> = {}): AppData {
  return {
    profile: { name: "Golden Hour Studio", plan: "Studio", total_events: 3, total_photos: 240, is_photographer: true },
    role: "photographer",
    isPhotographer: true,
    managedPages: [],
    isCrew: false,
    canUpload: true,
    actingPhotographerId: null,
    actingStudio: null,
    setActingPhotographerId: () => {},
    events: [
      { id: "ev-wedding", name: "Harbour wedding", date: "2026-06-20", is_uploadable: true },
      { id: "ev-gala", name: "Winter gala", date: "2026-01-10", is_uploadable: true },
      { id: "ev-guest", name: "Friends’ reunion", is_uploadable: false },
    ],
    eventsLoading: false,
    eventsError: null,
    reloadEvents: () => {},
    storage: { photos: 228, media: 240, videos: 12, events: 3, used_bytes: null, total_bytes: null },
    libraryChanged: () => {},
    libraryVersion: 0,
    defaultCover: BUILTIN_COVER,
    galleryZipExportEnabled: true,
    insights: deriveInsights(EMPTY_PROGRESS, () => {}),
    watches: [],
    startFolderWatch: () => Promise.reject(new Error("not in this test")),
    stopFolderWatch: async () => {},
    resumedCount: 0,
    cameraSession: null,
    cameraStatus: null,
    setCameraSession: () => {},
    revokeCameraSession: async () => {},
    getCullDraft: () => undefined,
    setCullDraft: () => {},
    getGalleryFilters: () => undefined,
    setGalleryFilters: () => {},
    signOut: async () => true,
    signingOut: false,
    ...over,
  };
}

export interface ScreenOptions {
  data?: Partial<AppData>;
  script?: StandInScript;
  // Fake timers are on: user events advance them.
  fakeTimers?: boolean;
}

export function renderScreen(ui: ReactElement, { data, script, fakeTimers = false }: ScreenOptions = {}) {
  const qvx = installStandInBridge(window, script ?? {});
  const user = fakeTimers ? userEvent.setup({ advanceTimers: vi.advanceTimersByTime }) : userEvent.setup({ delay: null });
  const value = appData(data);
  const wrap = (screen: ReactElement, v: AppData) => (
    <ThemeProvider>
      <ToastProvider>
        <AppDataProvider value={v}>{screen}</AppDataProvider>
      </ToastProvider>
    </ThemeProvider>
  );
  const view = render(wrap(ui, value));
  return {
    qvx,
    user,
    ...view,
    // Renders again with changed app data, as the shell does when it publishes.
    update: (over: Partial<AppData>, next: ReactElement = ui) => view.rerender(wrap(next, appData({ ...data, ...over }))),
  };
}

// Screen tests render, type and wait a good deal; on a loaded machine the first test of a file
// can take seconds, which is no fault of the screen.
export const SCREEN_TEST_MS = 60_000;
