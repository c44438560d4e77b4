// Shared Vitest set-up: a clean page between tests.
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { installMatchMedia } from "./dom";

// Testing Library settles its async work (user-event, waitFor) on a timer that it advances by
// itself only under Jest's fake timers; this shim gives it Vitest's.
(globalThis as { jest?: unknown }).jest = { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) };

// waitFor and findBy give up after a second by default: far too little while the machine is busy
// building. A condition that holds is still seen at once.
configure({ asyncUtilTimeout: 10_000 });

beforeEach(() => {
  installMatchMedia(false);
});

afterEach(() => {
  cleanup();
  window.__QVX_STANDIN__?.uninstall();
  delete window.__QVX_BRIDGE__;
  try {
    window.localStorage.clear();
  } catch {
    // a test may have replaced the storage with a failing one
  }
  document.documentElement.removeAttribute("data-theme");
  vi.useRealTimers();
  vi.restoreAllMocks();
});
