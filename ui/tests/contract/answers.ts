// What the page reads of every command's answer: one entry per command that a screen calls, with
// the keys it reads and their types. A key written "name?" may be absent or null; any other key
// must be there with a value of its type. Keys the page does not read are not listed and never
// checked. `picture` is a URL the page puts into an <img>: the page's policy lets through only
// https: and data:image/ (the platform's own http storage would be blocked).
//
// answers.contract.test.ts walks the screens' roads through the headless host against the fake
// platform and checks every answer against this table; a change on either side shows there. The
// table is held to the command wrappers' answer types when the tests compile (the end of this
// file): a key added to an answer type the page reads must be listed here too.

export type Shape =
  | { t: "text" | "int" | "number" | "bool" | "picture" | "ignored" }
  | { t: "list"; of: Shape }
  | { t: "object"; keys: Record<string, Shape> }
  | { t: "nullable"; of: Shape }
  | { t: "either"; of: Shape[] };

export const text: Shape = { t: "text" };
export const int: Shape = { t: "int" };
export const num: Shape = { t: "number" };
export const bool: Shape = { t: "bool" };
export const picture: Shape = { t: "picture" };
// An answer the page does not read: any value, the call only has to succeed.
export const ignored = { t: "ignored" } as const satisfies Shape;
// The builders keep the keys they are given in their types, for the check against the command
// wrappers' answer types at the end of this file.
export const list = <S extends Shape>(of: S) => ({ t: "list", of }) as const;
export const obj = <K extends Record<string, Shape>>(keys: K) => ({ t: "object", keys }) as const;
export const nullable = <S extends Shape>(of: S) => ({ t: "nullable", of }) as const;
export const either = <S extends Shape[]>(...of: S) => ({ t: "either", of }) as const;

const id = either(text, int);

const sessionInfo = obj({ role: text, user_id: text, "platform_unreachable?": bool });
const otpChallenge = obj({ resend_available_in: num, "expires_in?": num });

// Part of a platform media list (gallery, trash, person, selection, album).
const media = obj({
  media_id: int,
  photo: text,
  "thumbnail?": picture,
  "preview?": picture,
  media_type: text,
  "width?": num,
  "height?": num,
  "original_filename?": text,
  "file_size?": num,
  "created_at?": text,
  has_raw: bool,
  "raw_original_filename?": text,
});
const album = obj({ id: int, name: text, "cover_url?": picture, media_count: int });
const teamMember = obj({ id: int, "display_name?": text, "email?": text, "phone?": text, "status?": text });
const cloudImport = obj({
  id: int,
  status: text,
  provider: text,
  "total_imported?": int,
  "total_failed?": int,
  "total_expected?": int,
  "error_message?": text,
  "created_at?": text,
  "keep_synced?": bool,
});
const rail = list(obj({ media_id: int, "thumbnail_url?": picture, count: int }));
const stagedFile = obj({ path: text, name: text, ext: text, size_bytes: int, media_type: text });
const stagedRow = obj({
  path: text,
  name: text,
  ext: text,
  size_bytes: int,
  media_type: text,
  is_duplicate: bool,
  "album_id?": int,
  "album_name?": text,
});
const job = obj({
  id: text,
  event_id: text,
  event_name: text,
  filename: text,
  state: text,
  pct: num,
  "error?": text,
  abs_path: text,
  ext: text,
  size_bytes: int,
  duplicate: bool,
  "next_attempt_at?": text,
});
const watch = obj({
  path: text,
  canonical: text,
  event_id: text,
  event_name: text,
  "album_id?": int,
  "album_name?": text,
  picked_up: int,
  skipped: int,
  "failed?": int,
  "state?": text,
  "reason?": text,
  "method?": text,
});
const savedFile = obj({ saved_path: text, "bytes?": int });
const counter = int;

const table = {
  // App shell and session.
  session_info: nullable(sessionInfo),
  google_desktop_available: bool,
  content_hide: ignored,
  current_user: obj({ name: text, plan: text, total_events: int, total_photos: int, is_photographer: bool }),
  storage_usage: obj({ photos: int, media: int, videos: int, events: int, "used_bytes?": int, "total_bytes?": int }),
  system_settings: obj({
    default_event_cover_url: nullable(picture),
    default_event_cover_focal_x: num,
    default_event_cover_focal_y: num,
    gallery_zip_export_enabled: bool,
    "browse_by_person_enabled?": bool,
    "plugin_tokens_enabled?": bool,
    "ai_cull_enabled?": bool,
    "cloud_sync_enabled?": bool,
    "team_chat_enabled?": bool,
  }),
  managed_pages: obj({ items: list(obj({ photographer_id: id, "studio_name?": text, "owner_name?": text })) }),
  list_events: list(obj({ id: text, name: text, "date?": text, "cover_url?": picture, is_uploadable: bool })),
  sign_out: ignored,

  // Sign-in screen.
  login_email: sessionInfo,
  request_otp: otpChallenge,
  verify_otp: sessionInfo,
  signup_email: sessionInfo,
  request_password_reset: otpChallenge,
  reset_password: ignored,
  google_login: sessionInfo,
  content_navigate: ignored,

  // Upload screen.
  stage_paths: list(stagedFile),
  staged_add: ignored,
  staged_list: obj({ files: list(stagedRow), dropped: int, "album_id?": int, "album_name?": text }),
  staged_set_album: ignored,
  staged_mark_duplicates: ignored,
  staged_remove: ignored,
  staged_clear: ignored,
  check_duplicates: list(obj({ filename: text, size: int })),
  import_paths: obj({ queued: int, failed: int, "first_failure?": text, failed_paths: list(text), "batch_id?": text }),
  local_preview: text,
  albums_list: obj({ items: list(album) }),
  album_create: obj({ id: int, name: text }),

  // Dashboard, event page, insights.
  event_stats: obj({
    "total_media?": counter,
    "total_photos?": counter,
    "total_videos?": counter,
    "unique_faces?": counter,
    "total_participants?": counter,
    "total_faces_indexed?": counter,
    "stats_role?": text,
    indexing_complete: bool,
    "uploaded_media?": num,
    "indexed_media?": num,
    "failed_media?": num,
    "deleted_media?": num,
    "duplicate_media?": num,
    "total_downloads?": num,
    "total_searches?": num,
    "storage_used_mb?": num,
  }),
  event_detail: obj({
    event_id: text,
    name: text,
    "can_manage?": bool,
    "can_delete?": bool,
    "can_upload?": bool,
    "allow_participant_upload?": bool,
    "join_code?": text,
    "cover_image_url?": picture,
    "event_date?": text,
    "event_category?": text,
    "access_type?": text,
    "gallery_mode?": text,
    "location_name?": text,
    "description?": text,
    "gallery_theme?": obj({}),
  }),
  create_event: obj({ event_id: text, name: text }),
  update_event: obj({ "cover_image_url?": picture }),
  delete_event: ignored,

  // Review tabs.
  clusters_list: obj({ status: text, people: list(obj({ person_id: int, "crop_url?": picture, photo_count: int })) }),
  clusters_rebuild: ignored,
  cluster_photos: obj({ "items?": list(media) }),
  deleted_list: obj({ items: list(media) }),
  batch_restore: ignored,
  event_engagement: obj({
    totals: obj({ engaged_photos: int, downloads: int, favorites: int, selections: int }),
    top_downloaded: rail,
    top_favorited: rail,
    top_selected: rail,
  }),
  download_activity: obj({
    total_clients: int,
    total_downloads: int,
    clients: list(
      obj({
        display_name: text,
        "user_role?": text,
        download_count: int,
        distinct_media_count: int,
        last_download_at: text,
        "user_id?": id,
      }),
    ),
  }),
  album_selections_received: obj({
    "people?": int,
    selections: list(obj({ attendee_id: id, name: text, count: int, items: list(media) })),
  }),
  download_selected: obj({ saved: int, failed: int, "skipped?": int, "dir?": text }),

  // Camera Connect and the shell's camera session.
  camera_access: obj({ enabled: bool }),
  camera_models: obj({
    models: list(
      obj({ model_key: text, label: text, make: text, "note?": text, selected_protocol: text, needs_accessory: bool }),
    ),
  }),
  camera_session_create: obj({
    session_id: text,
    host: text,
    port: int,
    username: text,
    password: text,
    protocol: text,
    "passive_port_range?": text,
    "tls_fingerprint?": text,
    "expires_at?": text,
  }),
  camera_root_cert_save: savedFile,
  camera_session_status: obj({ received_count: int, bytes_received: int, "last_seen_at?": text }),
  camera_session_revoke: ignored,

  // Event team and albums.
  editors_list: obj({ "items?": list(teamMember) }),
  editor_add: obj({ invite_delivery: text }),
  editor_remove: ignored,
  participants_list: obj({ items: list(teamMember) }),
  participant_add: obj({ invite_delivery: text }),
  participant_remove: ignored,
  album_detail: obj({ "media?": list(media) }),
  album_update: ignored,
  album_delete: ignored,
  album_remove_media: ignored,
  cover_from_media: ignored,

  // Sharing and cloud import.
  import_from_link: cloudImport,
  imports_list: obj({ "items?": list(cloudImport) }),
  import_status: cloudImport,
  import_cancel: cloudImport,

  // Account screens.
  activity_list: obj({
    "items?": list(obj({ id: id, type: text, "message?": text, created_at: text, "actor_role?": text })),
  }),
  packages_catalog: obj({
    "photographer_packages?": list(
      obj({
        key: text,
        display_name: text,
        "badge?": text,
        "tagline?": text,
        price_rupees: num,
        duration_days: num,
        perks: list(text),
        sort_order: num,
      }),
    ),
  }),
  pro_status: obj({ "active?": bool, "display_name?": text, "package_key?": text, "expires_at?": text }),
  plans_mine: obj({
    "account_plan?": obj({
      storage_used_bytes: num,
      storage_budget_bytes: num,
      "label?": text,
      tier: text,
      "active_event_limit?": num,
    }),
  }),
  profile_full: obj({
    "studio_name?": text,
    "logo_url?": picture,
    "cover_photo_url?": picture,
    "approval_status?": text,
    "kyc_status?": text,
    "promotion_tier?": text,
    "is_promoted?": bool,
    "city?": text,
    "experience_years?": num,
    "created_at?": text,
    "bio?": text,
    "specializations?": list(text),
    "website?": text,
    "instagram?": text,
    "facebook?": text,
    "youtube?": text,
    "total_photos?": num,
    "total_events?": num,
    "total_bookings_completed?": num,
    "total_reviews?": num,
  }),

  // Cull tab and gallery.
  gallery_list: obj({ "items?": list(media) }),
  batch_delete: ignored,
  download_raw_selected: obj({ saved: int, skipped: int, failed: int, "dir?": text }),
  album_add_media: obj({ added: list(either(int, obj({}))) }),
  resolve_local_originals: list(obj({ media_id: int, path: text })),
  drag_preview_icon: text,

  // Gallery ZIP export.
  export_zip_start: obj({ job_id: int, media_count: int }),
  export_zip_status: obj({
    status: text,
    "media_count?": int,
    "skipped_count?": int,
    "byte_size?": int,
    "download_url?": text,
    "error_message?": text,
  }),
  download_url_to: savedFile,

  // Lightroom plug-in.
  plugin_tokens_list: list(obj({ id: int, label: text, created_at: text, "last_used_at?": text, revoked: bool })),
  plugin_token_create: obj({ token: text }),
  plugin_token_revoke: ignored,

  // Gallery design and event editing.
  set_gallery_theme: ignored,
  cover_upload_url: obj({ upload_url: text, cover_image_key: text }),
  upload_cover_file: ignored,

  // Upload queue and the shell's background state.
  upload_queue_event: list(job),
  upload_queue: list(job),
  pause_uploads: ignored,
  resume_uploads: ignored,
  retry_failed: ignored,
  retry_job: ignored,
  remove_job: ignored,
  clear_completed: ignored,
  start_watch: watch,
  stop_watch: ignored,
  list_watches: list(watch),
  stop_all_watches: ignored,
} satisfies Record<string, Shape>;

export const contract: Record<string, Shape> = table;

// ---- the table against the command wrappers ----
// Every key of a wrapper's answer type (src/bridge/commands.ts), nested ones as "a.b", must be in
// the table, so that a key the page starts reading is checked on the roads. Wrappers whose answer
// the caller types (`<T = unknown>`) say nothing here.

type Snake<S extends string> = S extends `${infer H}${infer T}` ? `${H extends Lowercase<H> ? H : `_${Lowercase<H>}`}${Snake<T>}` : S;
type Named<K extends string> = K extends `${infer N}?` ? N : K;
type Inner<S> = S extends { t: "list" | "nullable"; of: infer O } ? Inner<O> : S extends { t: "either"; of: readonly (infer O)[] } ? Inner<O> : S;
type Listed<S, P extends string = ""> =
  Inner<S> extends { t: "object"; keys: infer K }
    ? { [N in keyof K & string]: `${P}${Named<N>}` | Listed<K[N], `${P}${Named<N>}.`> }[keyof K & string]
    : never;
type Element<T> = T extends readonly (infer E)[] ? Element<E> : T;
type Read<T, P extends string = "", Depth extends unknown[] = []> = Depth["length"] extends 5
  ? never
  : Element<NonNullable<T>> extends infer U
    ? U extends object
      ? string extends keyof U
        ? never // a free record: no key of its own
        : { [N in keyof U & string]-?: `${P}${N}` | Read<U[N], `${P}${N}.`, [...Depth, 0]> }[keyof U & string]
      : never
    : never;

type Wrappers = typeof import("../../src/bridge/commands");
type Answer<W> = W extends (...args: never[]) => Promise<infer R> ? R : never;
type Unlisted = {
  [W in keyof Wrappers & string as Snake<W> extends keyof typeof table ? Snake<W> : never]: Exclude<
    Read<Answer<Wrappers[W]>>,
    Listed<(typeof table)[Snake<W> & keyof typeof table]>
  >;
};
// An answer the table marks `ignored` is one the page does not read, whatever its type says.
type Gaps = {
  [C in keyof Unlisted as [Unlisted[C]] extends [never] ? never : (typeof table)[C] extends typeof ignored ? never : C]: Unlisted[C];
};
// A compile error here names the commands whose answer types hold keys the table lacks (the type
// `Gaps` gives the keys).
export const everyKeyReadIsListed: Gaps = {};

function describe(v: unknown): string {
  if (v === null) return "null";
  if (Array.isArray(v)) return "a list";
  if (typeof v === "string") return JSON.stringify(v.length > 40 ? v.slice(0, 40) + "…" : v);
  return typeof v === "object" ? "an object" : `${typeof v} ${String(v)}`;
}

// What is wrong with `value` against `shape`, one line per fault, each naming where it is.
export function faults(shape: Shape, value: unknown, at = ""): string[] {
  const here = at === "" ? "the answer" : at;
  switch (shape.t) {
    case "ignored":
      return [];
    case "text":
      return typeof value === "string" ? [] : [`${here}: ${describe(value)}, expected text`];
    case "int":
      return Number.isInteger(value) ? [] : [`${here}: ${describe(value)}, expected an integer`];
    case "number":
      return typeof value === "number" && Number.isFinite(value) ? [] : [`${here}: ${describe(value)}, expected a number`];
    case "bool":
      return typeof value === "boolean" ? [] : [`${here}: ${describe(value)}, expected true or false`];
    case "picture":
      if (typeof value !== "string") return [`${here}: ${describe(value)}, expected a picture URL`];
      return /^(https:|data:image\/)/i.test(value) ? [] : [`${here}: ${describe(value)} is no https: or data:image/ URL`];
    case "nullable":
      return value === null ? [] : faults(shape.of, value, at);
    case "either": {
      const each = shape.of.map((s) => faults(s, value, at));
      return each.some((f) => f.length === 0) ? [] : each[0];
    }
    case "list":
      if (!Array.isArray(value)) return [`${here}: ${describe(value)}, expected a list`];
      // Every element, but one fault of a kind is enough to read.
      return [...new Set(value.flatMap((v, i) => faults(shape.of, v, `${at}[${i}]`).map((f) => f.replace(/\[\d+\]/, "[]"))))];
    case "object": {
      if (typeof value !== "object" || value === null || Array.isArray(value))
        return [`${here}: ${describe(value)}, expected an object`];
      const out: string[] = [];
      for (const [name, s] of Object.entries(shape.keys)) {
        const optional = name.endsWith("?");
        const key = optional ? name.slice(0, -1) : name;
        const v = (value as Record<string, unknown>)[key];
        const path = at === "" ? key : `${at}.${key}`;
        if (v === undefined || (optional && v === null)) {
          if (!optional) out.push(`${path}: missing`);
          continue;
        }
        out.push(...faults(s, v, path));
      }
      return out;
    }
  }
}
