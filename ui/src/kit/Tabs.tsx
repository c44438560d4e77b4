import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { cx } from "./cx";
import { Icon } from "./Icon";

export interface TabItem {
  id: string;
  label: string;
  count?: number | null;
}

export interface TabsProps {
  tabs: TabItem[];
  active: string;
  onSelect: (id: string) => void;
  className?: string;
  "aria-label"?: string;
}

// Room kept clear of the edge buttons when a tab is brought into view.
const EDGE = 36;

// A tab list with one tab stop: the arrow keys, Home and End move between the tabs and choose the
// one they land on. A row wider than its place scrolls sideways; a faded edge with a chevron button
// shows on each side that has more tabs, so every tab stays within reach of the pointer, and the
// chosen tab is kept in view.
export function Tabs({ tabs, active, onSelect, className, "aria-label": ariaLabel }: TabsProps) {
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const list = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState({ before: false, after: false });
  const current = Math.max(
    0,
    tabs.findIndex((t) => t.id === active),
  );

  const measure = useCallback(() => {
    const el = list.current;
    if (!el) return;
    const before = el.scrollLeft > 1;
    const after = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
    setMore((m) => (m.before === before && m.after === after ? m : { before, after }));
  }, []);

  // Labels and counts change the row's width without changing its box: measured after each render.
  useLayoutEffect(measure);

  useEffect(() => {
    const el = list.current;
    if (!el) return;
    el.addEventListener("scroll", measure, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    resize?.observe(el);
    return () => {
      el.removeEventListener("scroll", measure);
      resize?.disconnect();
    };
  }, [measure]);

  useLayoutEffect(() => {
    const el = list.current;
    const tab = refs.current[current];
    if (!el || !tab || el.scrollWidth <= el.clientWidth) return;
    const left = tab.offsetLeft;
    const right = left + tab.offsetWidth;
    if (left - EDGE < el.scrollLeft) el.scrollLeft = Math.max(0, left - EDGE);
    else if (right + EDGE > el.scrollLeft + el.clientWidth) el.scrollLeft = right + EDGE - el.clientWidth;
  }, [current, tabs.length]);

  function page(direction: -1 | 1) {
    const el = list.current;
    if (!el) return;
    const still = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    el.scrollBy({ left: direction * Math.max(EDGE, el.clientWidth - 2 * EDGE), behavior: still ? "auto" : "smooth" });
  }

  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    if (tabs.length === 0) return;
    let next: number;
    switch (e.key) {
      case "ArrowRight":
        next = (current + 1) % tabs.length;
        break;
      case "ArrowLeft":
        next = (current - 1 + tabs.length) % tabs.length;
        break;
      case "Home":
        next = 0;
        break;
      case "End":
        next = tabs.length - 1;
        break;
      default:
        return;
    }
    e.preventDefault();
    refs.current[next]?.focus();
    if (tabs[next].id !== active) onSelect(tabs[next].id);
  }

  // The edge buttons are for the pointer: the keyboard moves along the row with the arrow keys.
  return (
    <div className={cx("tabs-bar", className)}>
      <div ref={list} className="tabs" role="tablist" aria-label={ariaLabel} onKeyDown={onKeyDown}>
        {tabs.map((t, i) => {
          const selected = i === current && t.id === active;
          return (
            <button
              key={t.id}
              ref={(el) => {
                refs.current[i] = el;
              }}
              type="button"
              role="tab"
              aria-selected={selected}
              tabIndex={i === current ? 0 : -1}
              className={cx("tab", selected && "tab-active")}
              onClick={() => onSelect(t.id)}
            >
              {t.label}
              {t.count != null && <span className="tab-count">{t.count}</span>}
            </button>
          );
        })}
      </div>
      {more.before && (
        <button type="button" className="tabs-edge tabs-edge-before" aria-label="Previous tabs" tabIndex={-1} onClick={() => page(-1)}>
          <Icon name="chevron-left" size={16} />
        </button>
      )}
      {more.after && (
        <button type="button" className="tabs-edge tabs-edge-after" aria-label="More tabs" tabIndex={-1} onClick={() => page(1)}>
          <Icon name="chevron-right" size={16} />
        </button>
      )}
    </div>
  );
}
