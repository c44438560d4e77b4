export * from "./localPreview";
export { LocalThumb } from "./LocalThumb";
export { RowThumb, type RowThumbProps } from "./RowThumb";
export { LocalViewer, viewerNeighbours, type LocalEntry, type LocalViewerProps } from "./LocalViewer";
