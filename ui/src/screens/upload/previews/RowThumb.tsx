import { Icon } from "../../../kit";
import { THUMB_EDGE, isPreviewable, useLocalPreview } from "./localPreview";
import { releaseOnUnmount } from "../../../media/releasePicture";

export interface RowThumbProps {
  path: string;
  name: string;
  video: boolean;
  onOpen: () => void;
}

// The small picture of a batch or queue row. A photo that can be previewed, or a video, opens the
// local viewer; a photo whose preview failed, or a RAW file, shows only the image icon.
export function RowThumb({ path, name, video, onOpen }: RowThumbProps) {
  const photo = !video && isPreviewable(path);
  const { url, unsupported } = useLocalPreview(path, THUMB_EDGE, photo);
  const viewable = video || (photo && !unsupported);
  if (!viewable)
    return (
      <span className="up2-thumb up2-thumb-icon" aria-hidden="true">
        <Icon name="image" size={16} />
      </span>
    );
  return (
    <button
      type="button"
      className="up2-thumb up2-thumb-btn"
      title={video ? "Play video" : "View photo"}
      aria-label={`${video ? "Play" : "View"} ${name}`}
      data-local-path={path}
      onClick={onOpen}
    >
      {url ? <img ref={releaseOnUnmount} src={url} alt="" draggable={false} decoding="async" /> : <Icon name="play" size={14} />}
    </button>
  );
}
