// The small menu a grid opens at the pointer. It stays inside the window and closes on any click
// outside it, any scroll and Escape.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { useFocusReturn } from "../hooks/useFocusReturn";
import { useLatest } from "../hooks/useLatest";
import { menuPosition, type MenuState } from "./media";

export interface ContextMenuProps {
  menu: MenuState | null;
  onClose: () => void;
}

export function ContextMenu({ menu, onClose }: ContextMenuProps) {
  return menu ? <OpenMenu menu={menu} onClose={onClose} /> : null;
}

function OpenMenu({ menu, onClose }: { menu: MenuState; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const close = useLatest(onClose);

  useEffect(() => {
    const onClick = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      close.current();
    };
    const onScroll = () => close.current();
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        close.current();
      }
    };
    window.addEventListener("click", onClick);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("click", onClick);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [close]);

  // The first entry takes the focus so the menu works from the keyboard (before the focus return
  // below looks, so it leaves it there); the element that had it gets it back when the menu goes.
  useLayoutEffect(() => {
    ref.current?.querySelector<HTMLButtonElement>("button:not([disabled])")?.focus({ preventScroll: true });
  }, []);
  useFocusReturn(ref);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp" && e.key !== "Home" && e.key !== "End") return;
    const entries = [...(ref.current?.querySelectorAll<HTMLButtonElement>("button:not([disabled])") ?? [])];
    if (entries.length === 0) return;
    e.preventDefault();
    const at = entries.indexOf(document.activeElement as HTMLButtonElement);
    const n = entries.length;
    const next =
      e.key === "Home" ? 0 : e.key === "End" ? n - 1 : e.key === "ArrowDown" ? (at + 1 + n) % n : (at - 1 + n) % n;
    entries[next].focus();
  };

  const { left, top } = menuPosition(menu.x, menu.y, menu.actions.length, window.innerWidth, window.innerHeight);
  return createPortal(
    <div
      ref={ref}
      className="ctxmenu"
      role="menu"
      style={{ left: Math.max(0, left), top: Math.max(0, top) }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      {menu.actions.map((a, i) => (
        <button
          key={i}
          type="button"
          role="menuitem"
          className={"ctxmenu-item" + (a.danger ? " ctxmenu-danger" : "")}
          disabled={a.disabled}
          onClick={() => {
            a.onClick();
            close.current();
          }}
        >
          {a.label}
        </button>
      ))}
    </div>,
    document.body,
  );
}
