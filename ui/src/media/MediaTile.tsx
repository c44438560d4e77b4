import { memo, type DragEvent, type KeyboardEvent, type MouseEvent, type SyntheticEvent } from "react";
import { Icon } from "../kit";
import { isVideoMedia, mediaDisplayName, mediaThumbUrl, type MediaRecord } from "./media";
import { releaseOnUnmount } from "./releasePicture";

export const DRAG_TOOLTIP = "Drag into the file manager or Lightroom · right-click to download";

// Callbacks shared by every tile of a grid; they keep their identity across renders so that the
// memoised tiles only redraw when their own item, size or selection changes.
export interface TileHandlers {
  click: (index: number, e: MouseEvent) => void;
  toggle: (index: number) => void;
  open: (index: number) => void;
  contextMenu: (index: number, e: MouseEvent) => void;
  dragStart: (index: number, e: DragEvent) => void;
  measured: (index: number, naturalWidth: number, naturalHeight: number) => void;
}

export interface MediaTileProps {
  item: MediaRecord;
  index: number;
  left: number;
  width: number;
  height: number;
  selected: boolean;
  draggable: boolean;
  handlers: TileHandlers;
}

export const MediaTile = memo(function MediaTile({
  item,
  index,
  left,
  width,
  height,
  selected,
  draggable,
  handlers,
}: MediaTileProps) {
  const src = mediaThumbUrl(item);
  const video = isVideoMedia(item);

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      handlers.open(index);
    } else if (e.key === " " || e.key === "Spacebar") {
      // Before the button's own click, which would open the item.
      e.preventDefault();
      handlers.toggle(index);
    }
  };

  const onLoad = (e: SyntheticEvent<HTMLImageElement>) => {
    const img = e.currentTarget;
    handlers.measured(index, img.naturalWidth, img.naturalHeight);
  };

  // The tile's box holds two sibling buttons: the picture, which opens (and carries the
  // selection state), and the round check, which toggles. Neither sits inside the other, so
  // assistive technology reaches both.
  return (
    <div
      className={"mtile" + (selected ? " mtile-sel" : "") + (draggable ? " mtile-drag" : "")}
      style={{ left, width, height }}
      draggable={draggable || undefined}
      title={draggable ? DRAG_TOOLTIP : undefined}
      onContextMenu={(e) => handlers.contextMenu(index, e)}
      onDragStart={draggable ? (e) => handlers.dragStart(index, e) : undefined}
    >
      <button
        type="button"
        className="mtile-open"
        aria-pressed={selected}
        aria-label={mediaDisplayName(item)}
        data-index={index}
        onClick={(e) => handlers.click(index, e)}
        onKeyDown={onKeyDown}
      >
        {src ? (
          <img ref={releaseOnUnmount} className="mtile-img" src={src} alt="" loading="lazy" decoding="async" draggable={false} onLoad={onLoad} />
        ) : (
          <span className="mtile-none" aria-hidden="true">
            <Icon name="image" size={26} />
          </span>
        )}
        {video && <span className="mtile-play" aria-hidden="true" />}
      </button>
      <button
        type="button"
        className="mtile-check"
        aria-label={selected ? "Deselect" : "Select"}
        aria-pressed={selected}
        tabIndex={-1}
        onClick={() => handlers.toggle(index)}
      />
    </div>
  );
});
