// The page's only way to the native side: the global the shell injects into the main web view,
// `window.__QVX_BRIDGE__`. Everything else of the page runs unchanged in a plain browser tab with
// a stand-in bridge (src/testing/standInBridge.ts).

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface QvxBridge {
  invoke(cmd: string, args?: Record<string, unknown>, onMessage?: (message: unknown) => void): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void>;
  // Base of local media URLs for media elements; the page appends the encoded absolute path.
  mediaBase: string;
  // The platform web site (scheme, host and port, no trailing "/"), the same one the content
  // web view shows, so that links and the content view agree under every platform.
  webOrigin?: string;
}

declare global {
  interface Window {
    __QVX_BRIDGE__?: QvxBridge;
  }
}

export const NO_BRIDGE = "the native bridge is not available";

function bridge(): QvxBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QVX_BRIDGE__;
}

export function hasBridge(): boolean {
  return bridge() !== undefined;
}

// Resolves with the command's JSON value; rejects with its bare error text.
export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  onMessage?: (message: unknown) => void,
): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  try {
    return b.invoke(cmd, args, onMessage) as Promise<T>;
  } catch (e) {
    // A bridge that throws instead of rejecting still gives the caller a rejected call.
    return Promise.reject(e);
  }
}

// Resolves with the function that ends the subscription.
export function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  try {
    return b.listen(event, handler as (event: BridgeEvent) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

// A local file for a media element: every character but letters, digits and - _ . ! ~ * ' ( )
// is percent-encoded, "/" included.
export function localMediaUrl(absPath: string): string {
  return localMediaBase() + encodeURIComponent(absPath);
}

export function localMediaBase(): string {
  return bridge()?.mediaBase ?? "qvxmedia://localhost/";
}

// The platform web site's origin, or "" without a bridge (nothing can be opened then anyway).
export function webOrigin(): string {
  const o = bridge()?.webOrigin;
  return typeof o === "string" ? o.replace(/\/+$/, "") : "";
}
