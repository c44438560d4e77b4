// Focus into an overlay while it is up, and back to whoever opened it when it goes.
import { useLayoutEffect, useRef, type RefObject } from "react";
import { useLatest } from "./useLatest";

// `giveBack` may place the focus itself when the overlay closes (answering true); otherwise the
// opener (the element that had the focus as the overlay opened) gets it back if it is still in
// the page.
export type GiveBack = (opener: Element | null) => boolean;

export function useFocusReturn(root: RefObject<HTMLElement | null>, giveBack?: GiveBack): void {
  // Read while rendering, before any commit: a field inside that focuses itself on mount
  // (autoFocus, or a layout effect) does so before this component's own effects run, and would
  // otherwise be taken for the opener.
  const opener = useRef<Element | null | undefined>(undefined);
  if (opener.current === undefined) opener.current = document.activeElement;
  // Where the focus was inside when the effect last ended: a remount of the same overlay (strict
  // mode runs effects twice) puts it back there rather than on the overlay itself.
  const inside = useRef<HTMLElement | null>(null);
  const back = useLatest(giveBack);

  useLayoutEffect(() => {
    const el = root.current;
    if (el && !el.contains(document.activeElement)) {
      const keep = inside.current;
      (keep && keep.isConnected && el.contains(keep) ? keep : el).focus({ preventScroll: true });
    }
    return () => {
      const active = document.activeElement;
      inside.current = el && active instanceof HTMLElement && el.contains(active) ? active : null;
      const before = opener.current ?? null;
      if (back.current?.(before)) return;
      if (before instanceof HTMLElement && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [root, back]);
}
