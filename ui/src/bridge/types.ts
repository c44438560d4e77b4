// The records the native side answers with and sends in events (keys snake_case, as sent).
// Platform answers passed through unchanged are typed loosely; screens read the keys they need.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: unknown };

export type MediaType = "photo" | "video" | "raw";
export type JobState = "pending" | "uploading" | "paused" | "failed" | "done";

export interface SessionInfo {
  role: string;
  user_id: string;
  // From session_info: the session stands on the tokens held while the platform cannot renew them.
  platform_unreachable?: boolean;
}

export interface OtpChallenge {
  expires_in: number;
  resend_available_in: number;
}

export interface ProfileDto {
  name: string;
  plan: string;
  total_events: number;
  total_photos: number;
  is_photographer: boolean;
}

export interface StorageUsage {
  photos: number;
  media: number;
  videos: number;
  events: number;
  used_bytes: null;
  total_bytes: null;
}

export interface EventLite {
  id: string;
  name: string;
  date?: string;
  cover_url?: string;
  is_uploadable: boolean;
}

export interface StagedFile {
  path: string;
  name: string;
  ext: string;
  size_bytes: number;
  media_type: MediaType;
}

export interface StagedRow extends StagedFile {
  is_duplicate: boolean;
  album_id?: number;
  album_name?: string;
}

export interface StagedRehydrate {
  files: StagedRow[];
  dropped: number;
  album_id?: number;
  album_name?: string;
}

export interface DupCheckFile {
  filename: string;
  size: number;
}

export interface ImportResult {
  batch_id: string;
  queued: number;
  failed: number;
  first_failure: string | null;
  failed_paths: string[];
}

export interface WatchDto {
  path: string;
  canonical: string;
  event_id: string;
  event_name: string;
  album_id?: number;
  album_name?: string;
  picked_up: number;
  skipped: number;
  failed?: number;
  /** "watching", or "waiting" while the folder is away from its path. */
  state?: string;
  reason?: string | null;
  /** "events", or "events and scans" where the folder's file system (a network share, a FUSE or
   *  overlay mount) does not report changes made elsewhere and it is also looked through on a timer. */
  method?: string;
}

export interface JobDto {
  id: string;
  event_id: string;
  event_name: string;
  filename: string;
  state: JobState;
  pct: number;
  error: string | null;
  abs_path: string;
  ext: string;
  size_bytes: number;
  duplicate: boolean;
  /** When a job parked for a retry tries next (UTC, RFC 3339); absent while it is due. */
  next_attempt_at?: string;
}

export interface EventProgress {
  event_id: string;
  event_name: string;
  completed: number;
  failed: number;
  total: number;
}

/** Why uploads wait on the network: the platform cannot be reached, or the network answers in its
 * place (a venue's login page). */
export type NetworkWait = "unreachable" | "sign_in";

export interface UploadProgress {
  events: EventProgress[];
  jobs: JobDto[];
  in_flight: number;
  speed_mbps: number;
  /** Absent while uploads do not wait on the network. */
  network_wait?: NetworkWait;
}

// "upload://halted": the queue stopped because the catalog takes no writes; null once it goes on.
export interface UploadHalted {
  reason: "disk_full" | "catalog_write";
  message: string;
}

export interface ImportDone {
  scanned: number;
  queued: number;
}

export interface LocalOriginal {
  media_id: number;
  path: string;
}

export interface SystemSettingsDto {
  default_event_cover_url: string | null;
  default_event_cover_focal_x: number;
  default_event_cover_focal_y: number;
  gallery_zip_export_enabled: boolean;
  browse_by_person_enabled: boolean;
  plugin_tokens_enabled: boolean;
  ai_cull_enabled: boolean;
  cloud_sync_enabled: boolean;
  team_chat_enabled: boolean;
}

// One file chosen for download.
export interface DownloadItem {
  media_id: number;
  url: string;
  filename: string;
}

// Answers of the commands that save files.
export interface DownloadResult {
  dir: string;
  saved: number;
  failed: number;
  skipped?: number;
}

export interface SavedFile {
  bytes: number;
  saved_path: string;
}

// The shell's drag-and-drop notification of the page's own web view.
export type DragDropType = "enter" | "over" | "drop" | "leave";
export interface DragDropPayload {
  type: DragDropType;
  paths?: string[];
  position?: { x: number; y: number };
}
