// Focus into an overlay while it is up, and back to whoever opened it when it goes.
import { useLayoutEffect, useRef, type RefObject } from "react";
import { focusMoved } from "../lib/focusRing";
import { useLatest } from "./useLatest";

// `giveBack` may place the focus itself when the overlay closes (answering true); otherwise the
// opener (the element that had the focus as the overlay opened) gets it back if it is still in
// the page.
export type GiveBack = (opener: Element | null) => boolean;

// How each overlay that closed gave the focus back, by its root element. An overlay opened from
// another one that closes in the same update (a menu entry, a viewer's button, a dialog's own
// button that hands over to a second dialog) finds its opener gone with that overlay, or the
// focus already dropped to the page: it then gives the focus back the way that overlay did, to
// what the photographer was on before either opened.
type Restore = () => void;
const restoreOf = new WeakMap<Element, Restore>();
let closings = 0;
let lastRestore: Restore | null = null;

const usable = (el: Element | null): el is HTMLElement =>
  el instanceof HTMLElement && el.isConnected && el !== document.body;

function restoreAround(el: Element): Restore | null {
  for (let n: Element | null = el; n; n = n.parentElement) {
    const r = restoreOf.get(n);
    if (r) return r;
  }
  return null;
}

export function useFocusReturn(root: RefObject<HTMLElement | null>, giveBack?: GiveBack): void {
  // Read while rendering, before any commit: a field inside that focuses itself on mount
  // (autoFocus, or a layout effect) does so before this component's own effects run, and would
  // otherwise be taken for the opener.
  const opener = useRef<Element | null | undefined>(undefined);
  const closingsSeen = useRef(0);
  if (opener.current === undefined) {
    opener.current = document.activeElement;
    closingsSeen.current = closings;
  }
  // The overlay whose way back this one takes, decided once as it first mounts: by then the
  // overlays closing in the same update have gone and given the focus back.
  const via = useRef<Restore | null | undefined>(undefined);
  // Where the focus was inside when the effect last ended: a remount of the same overlay (strict
  // mode runs effects twice) puts it back there rather than on the overlay itself.
  const inside = useRef<HTMLElement | null>(null);
  const back = useLatest(giveBack);

  useLayoutEffect(() => {
    if (via.current === undefined) {
      const before = opener.current ?? null;
      via.current = usable(before)
        ? null
        : ((before && restoreAround(before)) ?? (closings !== closingsSeen.current ? lastRestore : null));
    }
    const el = root.current;
    if (el && !el.contains(document.activeElement)) {
      const keep = inside.current;
      (keep && keep.isConnected && el.contains(keep) ? keep : el).focus({ preventScroll: true });
    }
    const restore: Restore = () => {
      const before = opener.current ?? null;
      if (back.current?.(before)) return;
      if (usable(before)) focusMoved(before);
      else via.current?.();
    };
    return () => {
      const active = document.activeElement;
      inside.current = el && active instanceof HTMLElement && el.contains(active) ? active : null;
      if (el) restoreOf.set(el, restore);
      closings++;
      lastRestore = restore;
      restore();
    };
  }, [root, back]);
}

// The native open dialog takes the keyboard while it is up, and the button that opened it is
// disabled while it runs (and often while its answer is read): the page's focus drops to the
// page. It goes back to that element once the work is over and the element can take it, unless
// the focus has gone somewhere else meanwhile.
const GIVE_UP_MS = 60_000;

export function focusBackAfter<T>(work: Promise<T>): Promise<T> {
  const opener = document.activeElement;
  if (!usable(opener)) return work;
  const settle = () => focusWhenAble(opener);
  work.then(settle, settle);
  return work;
}

function focusWhenAble(el: HTMLElement) {
  const dropped = () => {
    const a = document.activeElement;
    return a === null || a === document.body;
  };
  const tryFocus = () => {
    if (dropped() && el.isConnected) focusMoved(el);
    return document.activeElement === el || !dropped() || !el.isConnected;
  };
  if (tryFocus()) return;
  const watch = new MutationObserver(() => {
    if (tryFocus()) stop();
  });
  const onFocus = () => stop();
  const timer = window.setTimeout(() => stop(), GIVE_UP_MS);
  function stop() {
    watch.disconnect();
    document.removeEventListener("focusin", onFocus, true);
    window.clearTimeout(timer);
  }
  watch.observe(el, { attributes: true, attributeFilter: ["disabled", "aria-disabled", "tabindex"] });
  document.addEventListener("focusin", onFocus, true);
}
