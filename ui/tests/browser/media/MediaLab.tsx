// A test-only page that mounts the media pieces and the event screens on their own, with the
// shell's providers around them and the stand-in bridge answering, so the browser tests can drive
// them at full size without signing in:
//   ?view=grid&n=5000     a bare MediaGrid with the viewer (window.__lab reports what it did,
//                         and offers the picture filter; &names=rtl names the first photo in
//                         Arabic)
//   ?view=event&n=200     the event page of a photographer's event (&tab= opens another tab:
//                         people, deleted, insights, selections, cull)
//   ?view=panels          the watch-folder panel in its three forms
//   ?view=create          the create-event dialog, open
//   ?view=zip             the ZIP export dialog, open
import { useMemo, useState, type CSSProperties } from "react";
import { pictureUrl } from "../../../src/lib/pictures";
import { Lightbox, MediaGrid, SelectionBar, type MediaRecord } from "../../../src/media";
import { GalleryZipDialog } from "../../../src/screens/event/GalleryZipDialog";
import { EventPage } from "../../../src/screens/event/EventPage";
import { AutoImportPanel } from "../../../src/screens/events/AutoImportPanel";
import { CreateEventDialog } from "../../../src/screens/events/CreateEventDialog";
import type { WatchEntry } from "../../../src/shell/insights";
import { AppDataProvider, BUILTIN_COVER, type AppData } from "../../../src/shell/appData";
import { NavProvider } from "../../../src/shell/nav";
import { ToastProvider } from "../../../src/shell/toast";
import type { StandIn } from "../../../src/testing/standInBridge";

const params = new URLSearchParams(location.search);
const view = params.get("view") ?? "grid";
const count = Number(params.get("n") ?? "5000");
// ?pictures=none leaves the tiles without pictures (to tell the grid's own cost from decoding).
const pictures = params.get("pictures") ?? "full";
const tab = params.get("tab") ?? undefined;
// ?names=rtl names the first photo in a right-to-left script.
const rtlNames = params.get("names") === "rtl";

declare global {
  interface Window {
    __lab?: { opened: number[]; selected: number; pictureUrl: typeof pictureUrl };
  }
}
window.__lab = { opened: [], selected: 0, pictureUrl };

// Pictures as small drawings: a sky, a sun and hills in one of twelve palettes, so neighbouring
// tiles differ and the layout can be seen.
const PALETTES = [
  ["#f6d365", "#fda085", "#5b7c5e"],
  ["#a1c4fd", "#c2e9fb", "#3d5a4a"],
  ["#fbc2eb", "#a6c1ee", "#4c5d73"],
  ["#84fab0", "#8fd3f4", "#2f6b57"],
  ["#ffecd2", "#fcb69f", "#7a4b3a"],
  ["#cfd9df", "#e2ebf0", "#56636e"],
  ["#f093fb", "#f5576c", "#4a2c4f"],
  ["#43e97b", "#38f9d7", "#1f5d4b"],
  ["#fa709a", "#fee140", "#6b3f2a"],
  ["#30cfd0", "#330867", "#1b1e3c"],
  ["#d4fc79", "#96e6a1", "#3e6a3a"],
  ["#e0c3fc", "#8ec5fc", "#3b4a6b"],
];
const picture = (i: number, w: number, h: number) => {
  const [a, b, c] = PALETTES[i % PALETTES.length];
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${a}"/><stop offset="1" stop-color="${b}"/></linearGradient></defs>` +
    `<rect width="${w}" height="${h}" fill="url(#g)"/>` +
    `<circle cx="${w * 0.7}" cy="${h * 0.35}" r="${Math.min(w, h) * 0.12}" fill="#fff" fill-opacity="0.75"/>` +
    `<path d="M0 ${h * 0.75} Q ${w * 0.3} ${h * 0.55} ${w * 0.55} ${h * 0.72} T ${w} ${h * 0.66} V ${h} H 0 Z" fill="${c}"/>` +
    `</svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
};
const SHAPES: Array<[number, number]> = [
  [1500, 1000],
  [1000, 1500],
  [1600, 900],
  [1200, 1200],
  [1500, 1000],
  [900, 1350],
  [2400, 1000],
];
// Thumbnails at about the size the platform sends them, previews at full size.
const THUMBS = SHAPES.flatMap(([w, h], s) => PALETTES.map((_, p) => picture(p + s, w / 5, h / 5)));
const PICTURES = SHAPES.flatMap(([w, h], s) => PALETTES.map((_, p) => picture(p + s, w, h)));

export function labItems(n: number): MediaRecord[] {
  return Array.from({ length: n }, (_, i) => {
    const [w, h] = SHAPES[i % SHAPES.length];
    const at = (i % SHAPES.length) * PALETTES.length + (i % PALETTES.length);
    const url = pictures === "none" ? undefined : PICTURES[at];
    const thumb = pictures === "none" ? undefined : THUMBS[at];
    const video = i % 23 === 5;
    // Bursts of three in every eight shots (the last frame the suggested keeper), one shot in
    // eleven not scored yet.
    const burst = i % 8 < 3;
    return {
      photo_quality_score: i % 11 === 10 ? undefined : ((i * 37) % 89) / 100 + 0.1,
      ai_culling_cluster_id: burst ? Math.floor(i / 8) + 1 : undefined,
      ai_culling_is_best: burst && i % 8 === 2 ? true : undefined,
      media_id: i + 1,
      width: w,
      height: h,
      thumbnail: thumb,
      preview: url,
      photo: video ? `/media/clip-${i + 1}.mp4` : url,
      media_type: video ? "video" : "photo",
      original_filename:
        rtlNames && i === 0
          ? "صورة_العروس.JPG"
          : video
            ? `CLIP_${String(i + 1).padStart(4, "0")}.MP4`
            : `DSC_${String(i + 1).padStart(4, "0")}.JPG`,
      file_size: 6_000_000 + ((i * 7919) % 9_000_000),
      created_at: "2026-06-20T14:05:00Z",
      has_raw: i % 3 === 0,
      raw_original_filename: i % 3 === 0 ? `DSC_${String(i + 1).padStart(4, "0")}.CR3` : undefined,
    };
  });
}

function GridView() {
  const items = useMemo(() => labItems(count), []);
  const [selected, setSelected] = useState<ReadonlySet<number>>(() => new Set());
  const [open, setOpen] = useState<number | null>(null);
  return (
    <div className="page page-wide" data-testid="scroller">
      <div>
        <MediaGrid
          items={items}
          selected={selected}
          onSelectChange={(s) => {
            window.__lab!.selected = s.size;
            setSelected(s);
          }}
          onOpen={(i) => {
            window.__lab!.opened.push(i);
            setOpen(i);
          }}
          actionsFor={(_item, ids) => [
            { label: `Download ${ids.length}`, onClick: () => {} },
            { label: `Add ${ids.length} to album…`, onClick: () => {} },
            { label: `Delete ${ids.length}`, danger: true, onClick: () => {} },
          ]}
        />
      </div>
      <SelectionBar count={selected.size} onClear={() => setSelected(new Set())} actions={[{ label: "Download", onClick: () => {} }]} />
      {open !== null && <Lightbox items={items} index={open} onIndex={setOpen} onClose={() => setOpen(null)} />}
    </div>
  );
}

const WATCHES: WatchEntry[] = [
  {
    path: "/media/ana/EOS_DIGITAL/DCIM/100CANON",
    canonical: "/media/ana/EOS_DIGITAL/DCIM/100CANON",
    eventId: "ev-harbour",
    eventName: "Harbour wedding",
    albumId: 11,
    albumName: "Ceremony",
    pickedUp: 1284,
    skipped: 3,
    failed: 0,
    waiting: false,
    reason: null,
  },
  {
    path: "/home/ana/Pictures/Tether",
    canonical: "/home/ana/Pictures/Tether",
    eventId: "ev-gala",
    eventName: "Winter gala",
    albumId: null,
    albumName: null,
    pickedUp: 56,
    skipped: 0,
    failed: 0,
    waiting: false,
    reason: null,
  },
];

function appData(): AppData {
  const filters = new Map<string, unknown>();
  const drafts = new Map<string, unknown>();
  const noop = () => {};
  return {
    profile: { name: "Ana Studio", plan: "Studio", total_events: 3, total_photos: 4200, is_photographer: true },
    role: "photographer",
    isPhotographer: true,
    managedPages: [],
    isCrew: false,
    canUpload: true,
    actingPhotographerId: null,
    actingStudio: null,
    setActingPhotographerId: noop,
    events: [
      { id: "ev-harbour", name: "Harbour wedding", is_uploadable: true },
      { id: "ev-gala", name: "Winter gala", is_uploadable: true },
    ],
    eventsLoading: false,
    eventsError: null,
    reloadEvents: noop,
    libraryChanged: noop,
    libraryVersion: 0,
    storage: null,
    defaultCover: BUILTIN_COVER,
    galleryZipExportEnabled: true,
    insights: {} as AppData["insights"],
    watches: view === "panels" ? WATCHES : WATCHES.slice(0, 1),
    startFolderWatch: async () => WATCHES[0],
    stopFolderWatch: async () => {},
    resumedCount: 0,
    cameraSession: null,
    cameraStatus: null,
    setCameraSession: noop,
    revokeCameraSession: async () => {},
    getCullDraft: (k) => drafts.get(k),
    setCullDraft: (k, d) => void drafts.set(k, d),
    getGalleryFilters: (k) => filters.get(k),
    setGalleryFilters: (k, f) => void filters.set(k, f),
    signOut: async () => true,
    signingOut: false,
  } as AppData;
}

// Answers of the platform for the screens, set on the stand-in from inside the page so they can
// page through one long list.
function answerPlatform() {
  const qvx = (window as unknown as { __QVX_STANDIN__?: StandIn }).__QVX_STANDIN__;
  if (!qvx) return;
  const items = labItems(count);
  qvx.answer("event_detail", {
    value: {
      name: "Harbour wedding",
      can_manage: true,
      can_delete: true,
      can_upload: true,
      join_code: "K7Q2MX",
      cover_image_url: PICTURES[3],
      event_date: "2026-06-20",
      event_category: "wedding",
      access_type: "public",
    },
  });
  qvx.answer("gallery_list", (args) => {
    const offset = Number(args.offset);
    const type = args.mediaType;
    const pool = type ? items.filter((i) => i.media_type === type) : items;
    return { items: pool.slice(offset, offset + Number(args.limit)) };
  });
  qvx.answer("albums_list", { value: { items: [{ id: 11, name: "Ceremony", media_count: 312 }, { id: 12, name: "Reception", media_count: 1 }] } });
  qvx.answer("resolve_local_originals", { value: [] });
  qvx.answer("drag_preview_icon", { value: "/tmp/drag-preview.png" });
  qvx.answer("export_zip_start", { value: { job_id: 7, media_count: count } });
  qvx.answer("export_zip_status", { hold: true });
  qvx.answer("batch_delete", { value: null });
  qvx.answer("batch_restore", { value: null });
  qvx.answer("clusters_list", {
    value: {
      status: "building",
      people: Array.from({ length: 14 }, (_, i) => ({ person_id: 101 + i, photo_count: 260 - i * 17, crop_url: i === 5 ? undefined : THUMBS[(i * 5) % THUMBS.length] })),
    },
  });
  qvx.answer("cluster_photos", (args) => ({ items: items.slice(Number(args.offset), Math.min(48, Number(args.offset) + Number(args.limit))) }));
  qvx.answer("deleted_list", (args) => ({ items: items.slice(40, 58).slice(Number(args.offset), Number(args.offset) + Number(args.limit)) }));
  qvx.answer("event_stats", {
    value: {
      total_media: count,
      total_photos: count - Math.floor(count / 23),
      total_videos: Math.floor(count / 23),
      total_participants: 142,
      unique_faces: 87,
      total_faces_indexed: 2310,
      indexing_complete: true,
      stats_role: "owner",
      uploaded_media: count,
      indexed_media: count - 3,
      failed_media: 3,
      deleted_media: 18,
      total_downloads: 1480,
      total_searches: 356,
      storage_used_mb: 8421,
    },
  });
  const top = (from: number, n: number, base: number) =>
    Array.from({ length: n }, (_, i) => ({ media_id: from + i, thumbnail_url: THUMBS[(from + i * 3) % THUMBS.length], count: base - i * 7 }));
  qvx.answer("event_engagement", {
    value: {
      totals: { engaged_photos: 164, downloads: 1480, favorites: 311, selections: 96 },
      top_downloaded: top(3, 12, 96),
      top_favorited: top(20, 9, 61),
      top_selected: top(40, 6, 14),
    },
  });
  const names = ["Priya Sharma", "Arjun Mehta", "Rosa Delgado", "Tom Becker", "Ines Duarte", "Kenji Sato", "Maya Cohen", "Lea Novak"];
  const roles = ["owner", "editor", undefined, "attendee", undefined, undefined, "admin", undefined];
  qvx.answer("download_activity", (args) => ({
    total_clients: 126,
    total_downloads: 1480,
    clients: names.map((name, i) => ({
      display_name: args.anonymize ? `Guest ${i + 1}` : name,
      user_role: roles[i],
      download_count: 212 - i * 23,
      distinct_media_count: 180 - i * 19,
      last_download_at: new Date(Date.now() - (i + 1) * 3_600_000 * (args.sort === "last" ? 1 : 5)).toISOString(),
      user_id: i + 1,
    })),
  }));
  qvx.answer("album_selections_received", {
    value: {
      selections: [
        { attendee_id: 1, name: "Priya Sharma", count: 24, items: items.slice(0, 24) },
        { attendee_id: 2, name: "Rosa Delgado", count: 9, items: items.slice(30, 39) },
        { attendee_id: 3, name: "Tom Becker", count: 3, items: items.slice(60, 63) },
      ],
    },
  });
}

const LAB_STYLE = { "--sidebar-w": "0px", height: "100vh" } as CSSProperties;

export function MediaLab() {
  const [zipOpen, setZipOpen] = useState(true);
  const [createOpen, setCreateOpen] = useState(true);
  useMemo(answerPlatform, []);
  const app = useMemo(appData, []);
  let body;
  switch (view) {
    case "event":
      body = <EventPage eventId="ev-harbour" eventName="Harbour wedding" initialTab={tab} />;
      break;
    case "panels":
      body = (
        <div className="page page-narrow">
          <div style={{ display: "grid", gap: 18 }}>
            <AutoImportPanel />
            <AutoImportPanel boundEventId="ev-harbour" boundEventName="Harbour wedding" />
            <div style={{ maxWidth: 340 }}>
              <AutoImportPanel compact />
            </div>
          </div>
        </div>
      );
      break;
    case "create":
      body = <CreateEventDialog open={createOpen} onClose={() => setCreateOpen(false)} />;
      break;
    case "zip":
      body = <GalleryZipDialog open={zipOpen} onClose={() => setZipOpen(false)} eventId="ev-harbour" eventName="Harbour wedding" />;
      break;
    default:
      body = <GridView />;
  }
  return (
    <div style={LAB_STYLE}>
      <ToastProvider>
        <NavProvider initial={{ name: "event", eventId: "ev-harbour" }}>
          <AppDataProvider value={app}>{body}</AppDataProvider>
        </NavProvider>
      </ToastProvider>
    </div>
  );
}
