// The signed-in user's shared data and the page-wide state that outlives a screen, filled by the
// app shell and read by every screen through `useAppData`.
import { createContext, useContext, type ReactNode } from "react";
import type { EventLite, ProfileDto, StorageUsage } from "../bridge/types";
import type { UploadInsights, WatchEntry } from "./insights";
import type { ManagedPage } from "./session";
import type { Background, CameraSession, CameraStatus } from "./useBackground";

export interface DefaultCover {
  url: string;
  fx: number;
  fy: number;
}

export const BUILTIN_COVER: DefaultCover = { url: "/Sunset.png", fx: 0.7195, fy: 0.6988 };

export interface AppData {
  profile: ProfileDto | null;
  role: string;
  isPhotographer: boolean;
  managedPages: ManagedPage[];
  isCrew: boolean;
  // At least one event accepts the user's uploads.
  canUpload: boolean;
  actingPhotographerId: string | null;
  actingStudio: ManagedPage | null;
  setActingPhotographerId: (id: string | null) => void;
  events: EventLite[];
  eventsLoading: boolean;
  // The last failure's whole text: screens word it, and its status tells an outage.
  eventsError: string | null;
  reloadEvents: () => void;
  storage: StorageUsage | null;
  // Photos or events were added, deleted or restored: the library's figures are asked again
  // (not more than once every few seconds), and `libraryVersion` moves on when they are.
  libraryChanged: () => void;
  libraryVersion: number;
  defaultCover: DefaultCover;
  galleryZipExportEnabled: boolean;
  insights: UploadInsights;
  watches: WatchEntry[];
  startFolderWatch: Background["startFolderWatch"];
  stopFolderWatch: Background["stopFolderWatch"];
  resumedCount: number;
  cameraSession: CameraSession | null;
  cameraStatus: CameraStatus | null;
  setCameraSession: (session: CameraSession | null) => void;
  revokeCameraSession: () => Promise<void>;
  getCullDraft: (key: string) => unknown;
  setCullDraft: (key: string, draft: unknown) => void;
  getGalleryFilters: (key: string) => unknown;
  setGalleryFilters: (key: string, filters: unknown) => void;
  // The one way to sign out: revokes the camera session first, then resets everything the
  // signed-in period held. A refusal is shown as a toast; the answer says whether it worked.
  signOut: () => Promise<boolean>;
  signingOut: boolean;
}

const AppDataContext = createContext<AppData | null>(null);

export function AppDataProvider({ value, children }: { value: AppData; children?: ReactNode }) {
  return <AppDataContext.Provider value={value}>{children}</AppDataContext.Provider>;
}

export function useAppData(): AppData {
  const v = useContext(AppDataContext);
  if (!v) throw new Error("useAppData must be used within <AppDataProvider>");
  return v;
}
