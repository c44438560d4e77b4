// The full-window viewer: one item at a time over a near-black backdrop, with zoom about the
// pointer, panning while zoomed, keys for everything, and the focus kept inside while it is open.
import { useEffect, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useFocusReturn } from "../hooks/useFocusReturn";
import { useLatest } from "../hooks/useLatest";
import { useModalOpen } from "../hooks/useModalOpen";
import { Icon, Spinner } from "../kit";
import { focusablesIn, isEditableTarget, keepTabInside } from "../lib/dom";
import { formatBytes, formatDate } from "../lib/format";
import {
  CLICK_ZOOM,
  DRAG_THRESHOLD,
  NO_PAN,
  WHEEL_STEP,
  ZOOM_MAX,
  ZOOM_MIN,
  ZOOM_STEP,
  clampPan,
  isVideoMedia,
  mediaDisplayName,
  mediaPreviewUrl,
  videoPosterUrl,
  wrapIndex,
  zoomAbout,
  type MediaRecord,
  type Pan,
  type ZoomState,
} from "./media";
import { releaseOnUnmount } from "./releasePicture";
import { gridRevealOf, type RevealTile } from "./tileFocus";

export interface LightboxAction {
  key: string;
  label: string;
  title?: string;
  icon?: ReactNode;
  danger?: boolean;
  onClick: (item: MediaRecord) => void;
}

// A picture the host fetches itself (local previews): the viewer uses `url` and `loading`.
export interface LightboxSource {
  url?: string | null;
  loading?: boolean;
  unsupported?: boolean;
}

export interface LightboxProps {
  items: readonly MediaRecord[];
  index: number;
  onIndex: (index: number) => void;
  onClose: () => void;
  actions?: (item: MediaRecord) => LightboxAction[];
  srcFor?: (item: MediaRecord) => LightboxSource;
  // Gives the focus back for the item shown last when the viewer closes, answering whether it
  // did (else the opener gets it); by default the tile of that item in the grid the viewer was
  // opened from.
  focusOnClose?: (item: MediaRecord, opener: Element | null) => boolean;
}

export const metaLine = (item: MediaRecord, index: number, count: number): string => {
  let line = `${index + 1} / ${count}`;
  const size = item.file_size != null ? formatBytes(item.file_size) : "";
  if (size) line += ` · ${size}`;
  const date = item.created_at ? formatDate(item.created_at) : "";
  if (date) line += ` · ${date}`;
  if (item.has_raw) line += " · RAW";
  return line;
};

const FIT: ZoomState = { zoom: 1, pan: NO_PAN };

const Chevron = ({ left }: { left: boolean }) => (
  <Icon size={22}>
    <path d={left ? "M15 18l-6-6 6-6" : "M9 18l6-6-6-6"} />
  </Icon>
);

interface Drag {
  pointer: number;
  x: number;
  y: number;
  pan: Pan;
  moved: boolean;
}

export function Lightbox({ items, index, onIndex, onClose, actions, srcFor, focusOnClose }: LightboxProps) {
  const count = items.length;
  const at = count === 0 ? -1 : Math.min(Math.max(0, index), count - 1);
  const item = at >= 0 ? items[at] : undefined;

  // An emptied list closes the viewer; an index past the end moves to the last item.
  useEffect(() => {
    if (count === 0) onClose();
    else if (index >= count) onIndex(count - 1);
  }, [count, index, onClose, onIndex]);

  if (!item) return null;
  return (
    <Viewer
      item={item}
      index={at}
      count={count}
      onIndex={onIndex}
      onClose={onClose}
      actions={actions}
      srcFor={srcFor}
      focusOnClose={focusOnClose}
    />
  );
}

interface ViewerProps {
  item: MediaRecord;
  index: number;
  count: number;
  onIndex: (index: number) => void;
  onClose: () => void;
  actions?: (item: MediaRecord) => LightboxAction[];
  srcFor?: (item: MediaRecord) => LightboxSource;
  focusOnClose?: (item: MediaRecord, opener: Element | null) => boolean;
}

function Viewer({ item, index, count, onIndex, onClose, actions, srcFor, focusOnClose }: ViewerProps) {
  const root = useRef<HTMLDivElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const [view, setView] = useState<ZoomState>(FIT);
  const [dragging, setDragging] = useState(false);
  const modalOpen = useModalOpen();

  // Another item starts at fit.
  const shownKey = `${index}:${item.media_id}`;
  const [viewKey, setViewKey] = useState(shownKey);
  if (viewKey !== shownKey) {
    setViewKey(shownKey);
    setView(FIT);
    setDragging(false);
    drag.current = null;
  }

  const name = mediaDisplayName(item);
  const video = isVideoMedia(item);
  const source = srcFor ? srcFor(item) : null;
  const loading = !video && !!source?.loading;
  const url = video ? null : source ? (source.url ?? null) : (mediaPreviewUrl(item) ?? null);
  const zoomable = !video && !loading && !!url;

  const stageBox = () => {
    const el = stage.current;
    return el ? { width: el.clientWidth, height: el.clientHeight } : null;
  };
  const offsetOf = (clientX: number, clientY: number): Pan => {
    const el = stage.current;
    if (!el) return NO_PAN;
    const r = el.getBoundingClientRect();
    return { x: clientX - (r.left + r.width / 2), y: clientY - (r.top + r.height / 2) };
  };
  const zoomTo = (target: number, offset: Pan = NO_PAN) => setView((v) => zoomAbout(v, target, offset, stageBox()));

  const go = (step: number) => onIndex(wrapIndex(index + step, count));

  const latest = useLatest({ modalOpen, zoomable, view, onClose, go, zoomTo });

  // Keys are the window's while the viewer is up, except when a dialog is open over it.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = latest.current;
      if (s.modalOpen) return;
      const el = root.current;
      if (!el) return;
      if (e.key === "Tab") {
        keepTabInside(e, el, focusablesIn(el, { also: ["video[controls]"] }));
        return;
      }
      if (isEditableTarget(e.target)) return;
      switch (e.key) {
        case "Escape":
          e.preventDefault();
          s.onClose();
          break;
        case "ArrowLeft":
          e.preventDefault();
          s.go(-1);
          break;
        case "ArrowRight":
          e.preventDefault();
          s.go(1);
          break;
        case "+":
        case "=":
          if (!s.zoomable) return;
          e.preventDefault();
          s.zoomTo(s.view.zoom * ZOOM_STEP);
          break;
        case "-":
        case "_":
          if (!s.zoomable) return;
          e.preventDefault();
          s.zoomTo(s.view.zoom / ZOOM_STEP);
          break;
        case "0":
          if (!s.zoomable) return;
          e.preventDefault();
          s.zoomTo(1);
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [latest]);

  // The focus comes in when the viewer opens; when it closes it goes to what stands for the item
  // shown last (after the arrows, not the one opened), else back where it was.
  // The grid is found while the viewer opens, as the tile it was opened from may be gone by then.
  const grid = useRef<RevealTile | null | undefined>(undefined);
  if (grid.current === undefined) grid.current = gridRevealOf(document.activeElement);
  const closing = useLatest({ item, focusOnClose });
  useFocusReturn(root, (opener) => {
    const { item, focusOnClose } = closing.current;
    return focusOnClose ? focusOnClose(item, opener) : (grid.current?.(item.media_id) ?? false);
  });

  // The wheel zooms a picture about the pointer; the page under the viewer does not scroll.
  useEffect(() => {
    const el = stage.current;
    if (!el || !zoomable) return;
    const onWheel = (e: WheelEvent) => {
      if (e.deltaY === 0) return;
      e.preventDefault();
      const s = latest.current;
      s.zoomTo(s.view.zoom * (e.deltaY < 0 ? WHEEL_STEP : 1 / WHEEL_STEP), offsetOf(e.clientX, e.clientY));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [zoomable, latest]);

  const onPointerDown = (e: PointerEvent<HTMLImageElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // capture is a nicety: without it the drag still ends on release over the picture
    }
    drag.current = { pointer: e.pointerId, x: e.clientX, y: e.clientY, pan: view.pan, moved: false };
    setDragging(true);
  };
  const onPointerMove = (e: PointerEvent<HTMLImageElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId || !(view.zoom > 1)) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (Math.abs(dx) + Math.abs(dy) > DRAG_THRESHOLD) d.moved = true;
    const box = stageBox();
    if (!box) return;
    setView((v) => ({ zoom: v.zoom, pan: clampPan({ x: d.pan.x + dx, y: d.pan.y + dy }, v.zoom, box.width, box.height) }));
  };
  const onPointerUp = (e: PointerEvent<HTMLImageElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    drag.current = null;
    setDragging(false);
    if (d.moved) return;
    if (view.zoom > 1) zoomTo(1);
    else zoomTo(CLICK_ZOOM, offsetOf(e.clientX, e.clientY));
  };
  const onPointerCancel = () => {
    drag.current = null;
    setDragging(false);
  };

  const onStageDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.target === e.currentTarget) onClose();
  };

  const buttons = actions ? actions(item) : [];
  const zoomed = view.zoom > 1;
  let body: ReactNode;
  if (video) {
    body = (
      <video
        key={item.media_id}
        className="lb-video"
        src={typeof item.photo === "string" ? item.photo : undefined}
        poster={videoPosterUrl(item)}
        preload="metadata"
        controls
        autoPlay
      />
    );
  } else if (loading) {
    body = <Spinner size={32} />;
  } else if (url) {
    body = (
      <img
        key={url}
        ref={releaseOnUnmount}
        className={"lb-img " + (dragging && zoomed ? "lb-img-dragging" : zoomed ? "lb-img-zoomed" : "lb-img-fit")}
        src={url}
        alt={name}
        draggable={false}
        style={{
          transform: `translate(${view.pan.x}px, ${view.pan.y}px) scale(${view.zoom})`,
          transition: dragging ? "none" : "transform 0.16s ease",
        }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
      />
    );
  } else {
    body = <div className="lb-unavail">Preview unavailable</div>;
  }

  return createPortal(
    <div ref={root} className="lb" role="dialog" aria-modal="true" aria-label={`Media viewer: ${name}`} tabIndex={-1}>
      <div className="lb-top">
        <div className="lb-title">
          <div className="lb-name" title={name} dir="auto">
            {name}
          </div>
          <div className="lb-meta">{metaLine(item, index, count)}</div>
        </div>
        <div className="lb-actions">
          {buttons.map((b) => (
            <button
              key={b.key}
              type="button"
              className={"lb-btn" + (b.danger ? " lb-btn-danger" : "")}
              title={b.title}
              onClick={() => b.onClick(item)}
            >
              {b.icon}
              {b.label}
            </button>
          ))}
          <button type="button" className="lb-btn" onClick={onClose}>
            <Icon name="x" />
            Close
          </button>
        </div>
      </div>
      <div ref={stage} className="lb-stage" onMouseDown={onStageDown}>
        {body}
      </div>
      {count > 1 && (
        <>
          <button type="button" className="lb-nav lb-prev" aria-label="Previous" title="Previous" onClick={() => go(-1)}>
            <Chevron left />
          </button>
          <button type="button" className="lb-nav lb-next" aria-label="Next" title="Next" onClick={() => go(1)}>
            <Chevron left={false} />
          </button>
        </>
      )}
      {zoomable && (
        <div className="lb-zoom" role="group" aria-label="Zoom">
          <button
            type="button"
            aria-label="Zoom out"
            title="Zoom out"
            disabled={view.zoom <= ZOOM_MIN}
            onClick={() => zoomTo(view.zoom / ZOOM_STEP)}
          >
            −
          </button>
          <button
            type="button"
            className="lb-zoom-pct"
            aria-label={`Reset zoom, ${Math.round(view.zoom * 100)}%`}
            title="Reset zoom"
            onClick={() => zoomTo(1)}
          >
            {Math.round(view.zoom * 100)}%
          </button>
          <button
            type="button"
            aria-label="Zoom in"
            title="Zoom in"
            disabled={view.zoom >= ZOOM_MAX}
            onClick={() => zoomTo(view.zoom * ZOOM_STEP)}
          >
            +
          </button>
          <button type="button" title="Fit" disabled={!zoomed} onClick={() => zoomTo(1)}>
            Fit
          </button>
        </div>
      )}
    </div>,
    document.body,
  );
}
