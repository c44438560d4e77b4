// The events the page listens to. Each subscription resolves to its unsubscribe function.
import { listen, type BridgeEvent } from "./bridge";
import type { DragDropPayload, ImportDone, UploadHalted, UploadProgress } from "./types";

export const UPLOAD_PROGRESS = "upload://progress";
export const UPLOAD_HALTED = "upload://halted";
export const AUTH_STALE = "auth://stale";
export const IMPORT_DONE = "import://done";
export const DRAG_DROP = "qvx://drag-drop";

export type Unlisten = () => void;

const on =
  <T>(name: string) =>
  (handler: (payload: T, event: BridgeEvent<T>) => void): Promise<Unlisten> =>
    listen<T>(name, (e) => handler(e.payload, e));

export const onUploadProgress = on<UploadProgress>(UPLOAD_PROGRESS);
export const onUploadHalted = on<UploadHalted | null>(UPLOAD_HALTED);
export const onAuthStale = on<Record<string, never>>(AUTH_STALE);
export const onImportDone = on<ImportDone>(IMPORT_DONE);
// The shell's drag-and-drop notifications of the page's own web view: the only way dropped
// files reach the page.
export const onDragDrop = on<DragDropPayload>(DRAG_DROP);
