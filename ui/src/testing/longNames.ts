// A photographer whose platform texts are as long as the platform allows: 200-character names of
// events, albums, people, files, team members and studios, in words, in one unbroken run and in a
// right-to-left script. The answers are plain JSON, for the stand-in bridge of a browser test.

// The seed repeated (with a blank between) and cut to exactly `n` characters.
export const longText = (seed: string, n = 200): string => {
  let s = seed;
  while (s.length < n) s += " " + seed;
  return s.slice(0, n);
};

export const LONG = {
  words: longText("Meera & Arjun — Sangeet, Mehendi, Haldi, Wedding and Reception at the Lotus Court, Bengaluru"),
  unbroken: longText("Sangeet_Mehendi_Haldi_Wedding_Reception_LotusCourt_Bengaluru_2026").replace(/ /g, "_"),
  rtl: longText("حفل زفاف مريم وأحمد في قاعة الأمير — الحناء والعشاء والاستقبال"),
  file: longText("DSC_0001_Meera_Arjun_Sangeet_Mehendi_Haldi_Wedding_Reception_Lotus_Court_Bengaluru", 196).replace(/ /g, "_") + ".JPG",
  rtlFile: longText("صورة_حفل_زفاف_مريم_وأحمد_في_قاعة_الأمير", 196).replace(/ /g, "_") + ".JPG",
  email: longText("meera.kapoor.second.shooter.goldenhour.studios.bengaluru", 180).replace(/ /g, ".") + "@example.test",
  path: "/media/ana/" + longText("EOS_DIGITAL_DCIM_100CANON_Meera_Arjun_Sangeet_Mehendi_Haldi_Wedding", 190).replace(/ /g, "/"),
};

const ago = (min: number) => new Date(Date.now() - min * 60_000).toISOString();
const swatch = (hue: string, w = 300, h = 200) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="${hue}"/></svg>`)}`;

export const LONG_EVENTS = [
  { id: "ev-words", name: LONG.words, date: "2026-11-21", is_uploadable: true },
  { id: "ev-unbroken", name: LONG.unbroken, date: "2026-10-02", is_uploadable: true },
  { id: "ev-rtl", name: LONG.rtl, date: "2026-09-14", is_uploadable: true },
  { id: "ev-guest", name: LONG.words, is_uploadable: false },
];

const media = (i: number) => ({
  media_id: i + 1,
  width: i % 3 === 1 ? 1000 : 1500,
  height: i % 3 === 1 ? 1500 : 1000,
  thumbnail: swatch(["#f6d365", "#a1c4fd", "#84fab0", "#fbc2eb"][i % 4]),
  photo: swatch("#cfd9df"),
  media_type: "photo",
  original_filename: [LONG.file, LONG.rtlFile, `DSC_${String(i + 1).padStart(4, "0")}.JPG`][i % 3],
  file_size: 8_400_000,
  created_at: "2026-06-20T14:05:00Z",
  has_raw: i % 2 === 0,
  raw_original_filename: LONG.file.replace(/\.JPG$/, ".CR3"),
  photo_quality_score: 0.3 + (i % 7) * 0.08,
});
export const LONG_MEDIA = Array.from({ length: 12 }, (_, i) => media(i));

const staged = (name: string, i: number) => ({
  path: `${LONG.path}/${name}`,
  name,
  ext: name.split(".").pop()!.toLowerCase(),
  size_bytes: 7_340_032 + i * 181_113,
  media_type: "photo",
  is_duplicate: i === 1,
});

const job = (i: number, state: string, eventId = "ev-words", eventName = LONG.words) => ({
  id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
  event_id: eventId,
  event_name: eventName,
  filename: [LONG.file, LONG.rtlFile][i % 2],
  state,
  pct: state === "uploading" ? 42 : state === "done" ? 100 : 0,
  error: state === "failed" ? longText("backend 503: the storage answered that it is busy and asked to try again later") : null,
  abs_path: `${LONG.path}/${[LONG.file, LONG.rtlFile][i % 2]}`,
  ext: "jpg",
  size_bytes: 8_400_000,
  duplicate: i === 3,
});
const JOBS = [
  job(1, "uploading"),
  job(2, "failed"),
  job(3, "pending"),
  job(4, "done"),
  job(5, "pending", "ev-unbroken", LONG.unbroken),
  job(6, "pending", "ev-rtl", LONG.rtl),
];

const person = (id: number, name: string, email?: string, phone?: string) => ({ id, display_name: name, email, phone, status: "active" });

// Every answer a signed-in photographer's screens, event tabs and dialogs ask for.
export function longNamesAnswers(): Record<string, unknown> {
  const albums = [
    { id: 11, name: LONG.words, media_count: 312, cover_url: swatch("#a1c4fd", 400, 300) },
    { id: 12, name: LONG.unbroken, media_count: 1 },
    { id: 13, name: LONG.rtl, media_count: 48 },
  ];
  return {
    session_info: { value: { role: "photographer", user_id: "u-" + "7".repeat(60) } },
    current_user: { value: { name: LONG.unbroken, plan: LONG.words, total_events: 4, total_photos: 8400, is_photographer: true } },
    storage_usage: { value: { photos: 8150, media: 8400, videos: 250, events: 4, used_bytes: null, total_bytes: null } },
    system_settings: { value: { default_event_cover_url: null, default_event_cover_focal_x: 0.5, default_event_cover_focal_y: 0.5, gallery_zip_export_enabled: true } },
    managed_pages: { value: { items: [{ photographer_id: 42, studio_name: LONG.unbroken }, { photographer_id: 43, owner_name: LONG.rtl }] } },
    list_events: { value: LONG_EVENTS },
    list_watches: {
      value: [{ path: LONG.path, canonical: LONG.path, event_id: "ev-words", event_name: LONG.words, album_id: 13, album_name: LONG.rtl, picked_up: 1284, skipped: 3 }],
    },
    upload_queue: { value: JOBS },
    upload_queue_event: (args: Record<string, unknown>) => JOBS.filter((j) => j.event_id === args.eventId),
    staged_list: { value: { files: [staged(LONG.file, 0), staged(LONG.rtlFile, 1), staged("IMG_4103.JPG", 2)], dropped: 0, album_id: 13, album_name: LONG.rtl } },
    albums_list: { value: { items: albums } },
    event_stats: {
      value: { total_media: 12480, total_photos: 12000, total_videos: 480, unique_faces: 1204, indexing_complete: true, total_participants: 142, total_downloads: 1480, total_searches: 356 },
    },
    event_detail: {
      value: {
        name: LONG.words,
        can_manage: true,
        can_delete: true,
        can_upload: true,
        join_code: "K7Q2MX",
        event_date: "2026-06-20",
        event_category: "wedding",
        access_type: "public",
        location_name: LONG.unbroken,
        description: LONG.rtl,
      },
    },
    gallery_list: { value: { items: LONG_MEDIA } },
    resolve_local_originals: { value: [] },
    drag_preview_icon: { value: "/tmp/drag-preview.png" },
    clusters_list: {
      value: { status: "ready", people: Array.from({ length: 6 }, (_, i) => ({ person_id: 101 + i, photo_count: 260 - i * 17, name: [LONG.words, LONG.unbroken, LONG.rtl][i % 3], crop_url: swatch("#fbc2eb", 120, 120) })) },
    },
    cluster_photos: { value: { items: LONG_MEDIA } },
    deleted_list: { value: { items: LONG_MEDIA.slice(0, 4) } },
    album_selections_received: {
      value: {
        selections: [
          { attendee_id: 1, name: LONG.words, count: 3, items: LONG_MEDIA.slice(0, 3) },
          { attendee_id: 2, name: LONG.unbroken, count: 2, items: LONG_MEDIA.slice(3, 5) },
          { attendee_id: 3, name: LONG.rtl, count: 1, items: LONG_MEDIA.slice(5, 6) },
        ],
      },
    },
    album_detail: { value: { media: LONG_MEDIA } },
    editors_list: { value: { items: [person(1, LONG.words, LONG.email), person(2, LONG.unbroken, undefined, "+91 98450 12345"), person(3, LONG.rtl, LONG.email)] } },
    participants_list: { value: { items: [person(21, LONG.rtl, LONG.email), person(22, LONG.unbroken, LONG.email), { id: 23, email: LONG.email }] } },
    event_engagement: {
      value: {
        totals: { engaged_photos: 164, downloads: 1480, favorites: 311, selections: 96 },
        top_downloaded: LONG_MEDIA.slice(0, 6).map((m, i) => ({ media_id: m.media_id, thumbnail_url: m.thumbnail, count: 96 - i * 7 })),
        top_favorited: [],
        top_selected: [],
      },
    },
    download_activity: {
      value: {
        total_clients: 3,
        total_downloads: 480,
        clients: [LONG.words, LONG.unbroken, LONG.rtl].map((display_name, i) => ({
          display_name,
          user_role: "attendee",
          download_count: 212 - i * 23,
          distinct_media_count: 180 - i * 19,
          last_download_at: ago(60 * (i + 1)),
          user_id: i + 1,
        })),
      },
    },
    imports_list: { value: { items: [] } },
    activity_list: {
      value: {
        items: [
          { id: 1, type: "media.uploaded", message: `312 photos uploaded to ${LONG.words}`, created_at: ago(4), actor_role: LONG.unbroken },
          { id: 2, type: LONG.unbroken, message: null, created_at: ago(35), actor_role: "guest" },
          { id: 3, type: "guest_joined", message: LONG.rtl, created_at: ago(180), actor_role: "guest" },
        ],
      },
    },
    profile_full: {
      value: {
        studio_name: LONG.unbroken,
        approval_status: "approved",
        kyc_status: "verified",
        promotion_tier: LONG.words,
        is_promoted: true,
        city: LONG.rtl,
        experience_years: 8,
        created_at: "2023-04-12T10:00:00Z",
        bio: LONG.unbroken + " " + LONG.rtl,
        specializations: [LONG.words, LONG.unbroken, LONG.rtl],
        website: "https://goldenhour.example/" + "a".repeat(180),
        total_photos: 8400,
        total_events: 4,
        total_bookings_completed: 46,
        total_reviews: 31,
      },
    },
    plans_mine: { value: { account_plan: { storage_used_bytes: 950 * 1024 * 1024, storage_budget_bytes: 1024 * 1024 * 1024, tier: LONG.unbroken, label: LONG.words, active_event_limit: 10 } } },
    packages_catalog: {
      value: {
        photographer_packages: [
          { key: "pro", display_name: LONG.unbroken, tagline: LONG.words, price_rupees: 4999, duration_days: 90, perks: [LONG.unbroken, LONG.rtl], sort_order: 1, badge: "most_popular" },
          { key: "studio", display_name: LONG.rtl, tagline: LONG.rtl, price_rupees: 100000, duration_days: 365, perks: [LONG.words], sort_order: 2 },
        ],
      },
    },
    pro_status: { value: { active: true, package_key: "pro", display_name: LONG.unbroken, expires_at: "2027-03-31T00:00:00Z" } },
    plugin_tokens_list: {
      value: [
        { id: 11, label: LONG.unbroken, created_at: "2026-03-04T10:00:00Z", last_used_at: ago(90), revoked: false },
        { id: 12, label: LONG.rtl, created_at: "2026-05-19T10:00:00Z", last_used_at: null, revoked: true },
      ],
    },
    plugin_token_create: { value: { id: 13, token: "qvlr_" + "9f8e7d6c5b4a3928".repeat(12) } },
    camera_access: { value: { enabled: true } },
    camera_models: {
      value: {
        models: [
          { model_key: "canon-long", label: LONG.unbroken, make: "Canon", selected_protocol: "ftps", note: LONG.words, needs_accessory: false },
          { model_key: "nikon-rtl", label: LONG.rtl, make: LONG.unbroken, selected_protocol: "ftps", needs_accessory: true },
        ],
      },
    },
    "plugin:updater|check": { value: null },
  };
}
