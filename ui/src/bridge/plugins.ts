// The shell's plug-in operations the page is granted, each addressed as "plugin:{name}|{op}".
import { focusBackAfter } from "../hooks/useFocusReturn";
import { invoke } from "./bridge";

export interface DialogFilter {
  name: string;
  // Extensions without the dot ("jpg").
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

// The system browser (http, https, mailto and tel only).
export const openerOpenUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });

// The native open dialog: null when cancelled, else one path or a list of paths. The element that
// opened it gets the focus back afterwards.
export const dialogOpen = (options: OpenDialogOptions = {}) =>
  focusBackAfter(invoke<string | string[] | null>("plugin:dialog|open", { options }));

// The answer of `dialogOpen` as a list (empty when cancelled).
export function dialogPaths(answer: string | string[] | null | undefined): string[] {
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}

// Drags local files out of the window; `image` is the path of the drag image. The channel's
// notifications are not read.
export const startDrag = (item: string[], image: string) =>
  invoke<null>("plugin:drag|start_drag", { item, image, options: { mode: "copy" } }, () => {});

export interface UpdateInfo {
  version: string;
  currentVersion?: string;
  date?: string | null;
  notes?: string | null;
}

export type UpdateProgress =
  | { event: "Started"; data?: { contentLength?: number } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown };

// null when there is no update.
export const updaterCheck = () => invoke<UpdateInfo | null>("plugin:updater|check");

export const updaterDownloadAndInstall = (onProgress: (p: UpdateProgress) => void) =>
  invoke<null>("plugin:updater|download_and_install", {}, (m) => onProgress(m as UpdateProgress));

export const processRestart = () => invoke<null>("plugin:process|restart");
