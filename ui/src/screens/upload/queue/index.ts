export { UploadQueueView, QueueJobRow, type UploadQueueViewProps, type UploadSnapshot } from "./UploadQueueView";
export { useEventJobs } from "./useEventJobs";
export * from "./queueRules";
