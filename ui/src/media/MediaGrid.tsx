// The justified grid: rows filled edge to edge at the pictures' own shapes, with only the rows
// near the scrolling container's visible band in the page, so galleries of many thousands of
// items stay light. The host owns the list, the selection and the actions.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { useLatest } from "../hooks/useLatest";
import {
  EMPTY_RANGE,
  allRows,
  gridHeight,
  justifyRows,
  mergeRatios,
  naturalRatio,
  needsMeasuring,
  rowTiles,
  sameRange,
  tileRatio,
  visibleRows,
  type JustifiedRow,
  type RowRange,
} from "../lib/justifiedRows";
import { ContextMenu } from "./ContextMenu";
import { contextIds, toggled, withRange, type MediaRecord, type MenuAction, type MenuState } from "./media";
import { MediaTile, type TileHandlers } from "./MediaTile";
import { registerGrid, tileFocusTarget } from "./tileFocus";
import { focusMoved } from "../lib/focusRing";

export interface MediaGridProps {
  items: readonly MediaRecord[];
  selected: ReadonlySet<number>;
  onSelectChange: (next: Set<number>) => void;
  onOpen: (index: number) => void;
  // The context menu's entries for the right-clicked item and the ids it acts on.
  actionsFor?: (item: MediaRecord, ids: number[]) => MenuAction[];
  isDraggable?: (item: MediaRecord) => boolean;
  onTileDragStart?: (item: MediaRecord, e: DragEvent) => void;
}

const SCROLLING = new Set(["auto", "scroll", "overlay"]);

export function scrollContainerOf(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (SCROLLING.has(getComputedStyle(p).overflowY)) return p;
  }
  return null;
}

const isRoot = (el: HTMLElement) => el === document.documentElement || el === document.body;

// One callback per animation frame at most; `cancel` drops the pending one.
function useFrame(fn: () => void) {
  const latest = useLatest(fn);
  const id = useRef(0);
  const api = useMemo(
    () => ({
      request() {
        if (id.current) return;
        id.current = requestAnimationFrame(() => {
          id.current = 0;
          latest.current();
        });
      },
      cancel() {
        if (id.current) cancelAnimationFrame(id.current);
        id.current = 0;
      },
    }),
    [latest],
  );
  useEffect(() => api.cancel, [api]);
  return api;
}

export function MediaGrid({
  items,
  selected,
  onSelectChange,
  onOpen,
  actionsFor,
  isDraggable,
  onTileDragStart,
}: MediaGridProps) {
  const gridRef = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const [width, setWidth] = useState(0);
  const [measured, setMeasured] = useState<ReadonlyMap<number, number>>(() => new Map());
  const [range, setRange] = useState<RowRange>(EMPTY_RANGE);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const anchor = useRef(-1);
  const pending = useRef(new Map<number, number>());
  const nextWidth = useRef(0);
  const latest = useLatest({ items, selected, onSelectChange, onOpen, actionsFor, onTileDragStart });

  // A new list (next page, filter) forgets the anchor.
  useLayoutEffect(() => {
    anchor.current = -1;
  }, [items]);

  const ratios = useMemo(() => {
    const out = new Float64Array(items.length);
    for (let i = 0; i < items.length; i++) {
      const it = items[i];
      out[i] = tileRatio(measured.get(it.media_id), it.width, it.height);
    }
    return out;
  }, [items, measured]);

  const rows = useMemo(() => justifyRows(ratios, width), [ratios, width]);
  const rowsRef = useRef<JustifiedRow[]>(rows);
  rowsRef.current = rows;

  const computeRange = () => {
    const list = rowsRef.current;
    const el = gridRef.current;
    const sc = scroller.current;
    let next: RowRange;
    if (list.length === 0) next = EMPTY_RANGE;
    else if (!el || !sc) next = allRows(list);
    else {
      const gridTop = el.getBoundingClientRect().top;
      const root = isRoot(sc);
      const bandTop = (root ? 0 : sc.getBoundingClientRect().top) - gridTop;
      const bandHeight = root ? window.innerHeight : sc.clientHeight;
      next = visibleRows(list, bandTop, bandHeight);
    }
    setRange((prev) => (sameRange(prev, next) ? prev : next));
  };

  const rangeFrame = useFrame(computeRange);
  const widthFrame = useFrame(() => setWidth(nextWidth.current));
  const measureFrame = useFrame(() => {
    const batch = pending.current;
    pending.current = new Map();
    setMeasured((old) => mergeRatios(old, batch));
  });

  // Width: read once when shown, then followed by a resize observer, one frame at a time.
  useLayoutEffect(() => {
    const el = gridRef.current;
    if (!el) return;
    scroller.current = scrollContainerOf(el);
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (!entry) return;
      nextWidth.current = entry.contentRect.width;
      widthFrame.request();
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [widthFrame]);

  useLayoutEffect(computeRange, [rows]);

  // The viewer's way back: the tile of the item it showed last is scrolled into the container's
  // view and focused, once it is rendered.
  const focusWhenShown = useRef(-1);
  const tileAt = (index: number) => gridRef.current?.querySelector<HTMLElement>(`[data-index="${index}"]`) ?? null;
  useLayoutEffect(() => {
    const el = gridRef.current;
    if (!el) return;
    return registerGrid(el, (mediaId) => {
      const index = latest.current.items.findIndex((it) => it.media_id === mediaId);
      const row = rowsRef.current.find((r) => index >= r.start && index < r.end);
      if (!row || !el.isConnected) return false;
      const sc = scroller.current;
      if (sc) {
        const root = isRoot(sc);
        const viewTop = root ? 0 : sc.getBoundingClientRect().top;
        const viewHeight = root ? window.innerHeight : sc.clientHeight;
        const top = el.getBoundingClientRect().top + row.top - viewTop;
        const bottom = top + row.height;
        const by = top < 0 ? top : bottom > viewHeight ? Math.min(top, bottom - viewHeight) : 0;
        if (by !== 0) {
          if (root) window.scrollBy(0, by);
          else sc.scrollTop += by;
        }
      }
      const tile = tileAt(index);
      if (tile) focusMoved(tileFocusTarget(tile));
      else {
        focusWhenShown.current = index;
        computeRange();
      }
      return true;
    });
  }, [latest]);
  useLayoutEffect(() => {
    const index = focusWhenShown.current;
    if (index < 0) return;
    const tile = tileAt(index);
    if (!tile) return;
    focusWhenShown.current = -1;
    // A dialog the viewer handed over to (add to album) keeps the focus; it comes back here
    // through the viewer when that dialog closes.
    const active = document.activeElement;
    if (active && active !== document.body && !gridRef.current?.contains(active)) return;
    focusMoved(tileFocusTarget(tile));
  }, [range]);

  useEffect(() => {
    const sc = scroller.current;
    const target: HTMLElement | Window | null = sc ? (isRoot(sc) ? window : sc) : null;
    const onMove = () => rangeFrame.request();
    target?.addEventListener("scroll", onMove, { passive: true });
    window.addEventListener("resize", onMove);
    return () => {
      target?.removeEventListener("scroll", onMove);
      window.removeEventListener("resize", onMove);
    };
  }, [rangeFrame]);

  const handlers = useMemo<TileHandlers>(
    () => ({
      click(index, e: MouseEvent) {
        const { items, selected, onSelectChange, onOpen } = latest.current;
        const item = items[index];
        if (!item) return;
        if (e.metaKey || e.ctrlKey) {
          onSelectChange(toggled(selected, item.media_id));
          anchor.current = index;
        } else if (e.shiftKey && anchor.current >= 0) {
          onSelectChange(withRange(selected, items, anchor.current, index));
        } else {
          onOpen(index);
        }
      },
      toggle(index) {
        const { items, selected, onSelectChange } = latest.current;
        const item = items[index];
        if (!item) return;
        onSelectChange(toggled(selected, item.media_id));
        anchor.current = index;
      },
      open(index) {
        latest.current.onOpen(index);
      },
      contextMenu(index, e: MouseEvent) {
        const { items, selected, onSelectChange, actionsFor } = latest.current;
        const item = items[index];
        if (!actionsFor || !item) return;
        e.preventDefault();
        const { ids, replace } = contextIds(selected, item.media_id);
        if (replace) onSelectChange(new Set(ids));
        setMenu({ x: e.clientX, y: e.clientY, actions: actionsFor(item, ids) });
      },
      dragStart(index, e: DragEvent) {
        const { items, onTileDragStart } = latest.current;
        const item = items[index];
        if (item && onTileDragStart) onTileDragStart(item, e);
      },
      measured(index, naturalWidth, naturalHeight) {
        const item = latest.current.items[index];
        if (!item || !needsMeasuring(item.width, item.height)) return;
        const r = naturalRatio(naturalWidth, naturalHeight);
        if (r === null) return;
        pending.current.set(item.media_id, r);
        measureFrame.request();
      },
    }),
    [latest, measureFrame],
  );

  const shown = rows.slice(range.start, range.end);
  return (
    <>
      <div ref={gridRef} className="mgrid" style={{ height: gridHeight(rows) }}>
        {shown.map((row) => (
          <div key={items[row.start]?.media_id ?? row.start} className="mgrid-row" style={{ top: row.top, height: row.height }}>
            {rowTiles(row, ratios).map((box) => {
              const item = items[box.index];
              return (
                <MediaTile
                  key={item.media_id}
                  item={item}
                  index={box.index}
                  left={box.left}
                  width={box.width}
                  height={row.height}
                  selected={selected.has(item.media_id)}
                  draggable={isDraggable ? isDraggable(item) : false}
                  handlers={handlers}
                />
              );
            })}
          </div>
        ))}
      </div>
      <ContextMenu menu={menu} onClose={() => setMenu(null)} />
    </>
  );
}
