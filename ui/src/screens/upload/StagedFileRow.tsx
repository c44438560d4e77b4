import { memo } from "react";
import type { StagedRow } from "../../bridge/types";
import { Icon } from "../../kit";
import { formatBytes } from "../../lib/format";
import { RowThumb } from "./previews/RowThumb";

export interface StagedFileRowProps {
  row: StagedRow;
  starting: boolean;
  onRemove: (row: StagedRow) => void;
  onView: (row: StagedRow) => void;
}

export const StagedFileRow = memo(function StagedFileRow({ row, starting, onRemove, onView }: StagedFileRowProps) {
  const size = row.size_bytes > 0 ? formatBytes(row.size_bytes) : "";
  return (
    <li className={`up2-row stage-row${row.is_duplicate ? " is-dupe" : ""}`}>
      <RowThumb path={row.path} name={row.name} video={row.media_type === "video"} onOpen={() => onView(row)} />
      <span className="up2-name" title={row.name} dir="auto">
        {row.name}
      </span>
      <span className="stage-tags">
        {row.is_duplicate && (
          <span className="up2-badge up2-badge-dupe" title="Already in this event — will be skipped">
            Duplicate · will be skipped
          </span>
        )}
        {row.media_type === "raw" && <span className="up2-badge">RAW</span>}
        {row.media_type === "video" && <span className="up2-badge">VIDEO</span>}
        {size && <span className="up2-size">{size}</span>}
      </span>
      <button
        type="button"
        className="btn btn-ghost btn-sm up3-icon-btn"
        title="Remove from batch"
        aria-label="Remove from batch"
        disabled={starting}
        onClick={() => onRemove(row)}
      >
        <Icon name="x" size={14} />
      </button>
    </li>
  );
});
