// What the stand-in bridge answers for a photographer signed in with one event and nothing
// queued: enough for the frame and its dialogs. Tests spread it and add their own.
export const SIGNED_IN_FRAME = {
  session_info: { value: { role: "photographer", user_id: "u1" } },
  current_user: { value: { name: "Meera Kapoor", plan: "Studio Pro", total_events: 1, total_photos: 10, is_photographer: true } },
  storage_usage: { value: { photos: 10, media: 10, videos: 0, events: 1, used_bytes: null, total_bytes: null } },
  system_settings: { value: { default_event_cover_url: null, gallery_zip_export_enabled: false } },
  managed_pages: { value: { items: [] } },
  list_events: { value: [{ id: "e1", name: "Harbour wedding", date: "2026-06-20", is_uploadable: true }] },
  list_watches: { value: [] },
  upload_queue: { value: [] },
  "plugin:updater|check": { value: null },
};
