import { THUMB_EDGE, useLocalPreview } from "./localPreview";
import { releaseOnUnmount } from "../../../media/releasePicture";

// A row's small picture of a file on disk; an empty tile while it loads or when it cannot be drawn.
export function LocalThumb({ path, className = "up2-thumb" }: { path: string; className?: string }) {
  const { url, loading } = useLocalPreview(path, THUMB_EDGE, true);
  return (
    <span className={className} aria-hidden="true" data-loading={loading || undefined}>
      {url && <img ref={releaseOnUnmount} src={url} alt="" draggable={false} decoding="async" />}
    </span>
  );
}
