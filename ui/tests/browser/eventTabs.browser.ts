// The event page's crew, guest, album and design tabs and the edit-event dialog in a real browser
// under the page's policy: what each sends, and screenshots of each in both themes; and the whole
// tab row within reach of the pointer in the signed-in window at its smallest size.
import { describe, expect, it } from "vitest";
import { useBrowser, type PageRun } from "./harness";

const browser = useBrowser();

// The lab's videos point at files the test site does not have.
const VIDEO_MISSING = [/\/media\/clip-\d+\.mp4/, /Failed to load resource: .* 404/];

// Answers for the team and album commands, set from inside the page.
async function scriptTeamAndAlbums(run: PageRun) {
  await run.standIn((s) => {
    const shot = (i: number, w: number, h: number) => {
      const hues = ["#f6d365", "#a1c4fd", "#fbc2eb", "#84fab0", "#ffecd2", "#cfd9df"];
      const svg =
        `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="${hues[i % hues.length]}"/>` +
        `<circle cx="${w * 0.68}" cy="${h * 0.36}" r="${Math.min(w, h) * 0.13}" fill="#fff" fill-opacity="0.7"/>` +
        `<path d="M0 ${h * 0.74} Q ${w * 0.35} ${h * 0.56} ${w * 0.6} ${h * 0.72} T ${w} ${h * 0.64} V ${h} H 0 Z" fill="#3d5a4a"/></svg>`;
      return `data:image/svg+xml,${encodeURIComponent(svg)}`;
    };
    s.answer("editors_list", {
      value: {
        items: [
          { id: 1, display_name: "Mira Sol", email: "mira@goldenhour.test", status: "active" },
          { id: 2, display_name: "Leo Park", phone: "+91 98450 12345", status: "joined" },
          { id: 3, email: "second.shooter@goldenhour.test", phone: "+91 99000 11122", status: "requested" },
        ],
      },
    });
    s.answer("editor_add", { value: { invite_delivery: "email" } });
    s.answer("participants_list", {
      value: {
        items: [
          { id: 21, display_name: "Priya Raman", email: "priya@example.test", status: "active" },
          { id: 22, display_name: "Arjun Mehta", email: "arjun@example.test", status: "invited" },
          { id: 23, phone: "+44 20 7946 0958" },
          { id: 24 },
        ],
      },
    });
    const albums = [
      { id: 11, name: "Ceremony", media_count: 312, cover_url: shot(0, 400, 300) },
      { id: 12, name: "Reception", media_count: 1, cover_url: shot(1, 400, 300) },
      { id: 13, name: "Portraits at golden hour by the harbour wall", media_count: 48 },
    ];
    s.answer("albums_list", { value: { items: albums } });
    s.answer("album_detail", (a: Record<string, unknown>) => {
      const offset = Number(a.offset);
      const n = Math.max(0, Math.min(Number(a.limit), 24 - offset));
      return {
        media: Array.from({ length: n }, (_, k) => {
          const i = offset + k;
          const [w, h] = i % 3 === 1 ? [1000, 1500] : [1500, 1000];
          const url = shot(i, w / 5, h / 5);
          return { media_id: 100 + i, width: w, height: h, thumbnail: url, preview: url, photo: url, media_type: "photo", original_filename: `CER_${String(i + 1).padStart(4, "0")}.JPG` };
        }),
      };
    });
    s.answer("album_update", { value: null });
    s.answer("album_remove_media", (a: Record<string, unknown>) => (a.mediaId === 102 ? Promise.reject("backend 500: storage hiccup") : null));
    s.answer("set_gallery_theme", { value: null });
  });
}

const calls = (run: PageRun, cmd: string) =>
  run.standIn((s, c: string) => s.callsOf(c).map((x: { args: unknown }) => x.args), cmd) as Promise<Record<string, unknown>[]>;

const toast = (run: PageRun, text: string) => run.page.locator(".toast-msg", { hasText: text }).waitFor({ timeout: 60_000 });

async function openEvent(run: PageRun) {
  // A loaded machine: every click and wait gets a minute.
  run.page.setDefaultTimeout(60_000);
  await run.page.getByRole("tab", { name: /Media/ }).waitFor({ timeout: 60_000 });
  await scriptTeamAndAlbums(run);
}

describe("event team tabs in the browser", { timeout: 240_000 }, () => {
  it("shows the crew and guest lists, invites by e-mail and a refused list", async () => {
    const run = await browser.open({ site: "media", path: "/?view=event&n=24", allow: VIDEO_MISSING });
    await openEvent(run);
    await run.page.getByRole("tab", { name: "Crew" }).click();
    await run.page.locator(".people-row").nth(2).waitFor({ timeout: 60_000 });
    await run.screenshots("event-crew", { window: true });

    await run.page.getByRole("textbox", { name: "Email or phone number" }).fill("  new.editor@goldenhour.test ");
    await run.page.getByRole("button", { name: "Add editor" }).click();
    await toast(run, "Editor added — invite emailed.");
    expect(await calls(run, "editor_add")).toEqual([{ eventId: "ev-harbour", email: "new.editor@goldenhour.test", phone: null }]);

    await run.page.getByRole("tab", { name: "Guests" }).click();
    await run.page.locator(".people-row").nth(3).waitFor({ timeout: 60_000 });
    await run.screenshots("event-guests", { window: true });

    await run.standIn((s) => s.answer("editors_list", { error: 'backend 403: {"detail":"forbidden"}' }));
    await run.page.getByRole("tab", { name: "Crew" }).click();
    await run.page.getByText("Editors are manager-only").waitFor({ timeout: 60_000 });
    await run.screenshots("event-crew-manager-only", { window: true });
    await run.close();
  });
});

describe("event albums tab in the browser", { timeout: 240_000 }, () => {
  it("shows the albums, one album, a rename with Enter and a partly failed removal", async () => {
    const run = await browser.open({ site: "media", path: "/?view=event&n=24", allow: VIDEO_MISSING });
    await openEvent(run);
    await run.page.getByRole("tab", { name: "Albums" }).click();
    await run.page.getByText("3 albums").waitFor({ timeout: 60_000 });
    await run.page.getByRole("button", { name: "New album" }).click();
    await run.page.getByRole("textbox", { name: "Album name" }).fill("Sangeet");
    await run.screenshots("event-albums", { window: true });
    await run.page.getByRole("button", { name: "Cancel" }).click();

    await run.page.getByRole("button", { name: /^Ceremony/ }).click();
    await run.page.getByText("24 loaded").waitFor({ timeout: 60_000 });
    await run.page.getByTitle("Rename album").click();
    const input = run.page.getByRole("textbox", { name: "Album name" });
    await input.fill("Ceremony & vows");
    await input.press("Enter");
    await toast(run, "Album renamed.");
    // The field goes away with the focus in it: still one request.
    await run.page.mouse.click(5, 5);
    expect(await calls(run, "album_update")).toEqual([{ eventId: "ev-harbour", albumId: 11, payload: { name: "Ceremony & vows" } }]);

    for (const n of ["CER_0001.JPG", "CER_0002.JPG", "CER_0003.JPG"])
      await run.page.getByRole("button", { name: n }).click({ modifiers: ["Control"] });
    await run.page.getByText("24 loaded · 3 selected").waitFor({ timeout: 60_000 });
    await run.screenshots("event-album-open", { window: true });
    await run.page.getByRole("button", { name: "Remove 3" }).click();
    await toast(run, "Removed 2/3 — backend 500: storage hiccup");
    await run.page.getByText("22 loaded").waitFor({ timeout: 60_000 });
    expect((await calls(run, "album_remove_media")).map((a) => a.mediaId).sort()).toEqual([100, 101, 102]);
    await run.close();
  });
});

describe("event design tab and edit dialog in the browser", { timeout: 240_000 }, () => {
  it("shows the design tab with a changed look, saves it, and shows the edit dialog", async () => {
    const run = await browser.open({ site: "media", path: "/?view=event&n=24", allow: VIDEO_MISSING });
    await openEvent(run);
    await run.page.getByRole("tab", { name: "Design" }).click();
    const save = run.page.getByRole("button", { name: "Saved" });
    await save.waitFor({ timeout: 60_000 });
    expect(await save.isDisabled()).toBe(true);
    await run.page.getByRole("group", { name: "Typography" }).getByRole("button", { name: "Serif" }).click();
    await run.page.getByRole("group", { name: "Cover layout" }).getByRole("button", { name: "Frame" }).click();
    await run.page.getByRole("button", { name: "Warm" }).click();
    await run.page.getByText("Warm · Serif · Vertical grid").waitFor({ timeout: 60_000 });
    await run.screenshots("event-design", { window: true });
    await run.page.setViewportSize({ width: 960, height: 640 });
    await run.screenshots("event-design-min", { window: true });
    await run.page.setViewportSize({ width: 1280, height: 840 });
    await run.page.getByRole("button", { name: "Save design" }).click();
    await toast(run, "Gallery design saved.");
    expect((await calls(run, "set_gallery_theme"))[0]).toEqual({
      eventId: "ev-harbour",
      theme: { coverLayout: "frame", font: "serif", gridStyle: "vertical", thumbnail: "regular", spacing: "regular", navigation: "labels", palette: "warm" },
    });

    await run.page.getByRole("button", { name: "Edit" }).click();
    const dialog = run.page.getByRole("dialog", { name: "Edit event" });
    await dialog.waitFor({ timeout: 60_000 });
    await run.screenshots("event-edit", { window: true });
    await run.page.setViewportSize({ width: 960, height: 640 });
    await run.screenshots("event-edit-min", { window: true });
    await run.close();
  });
});

// The event page inside the signed-in frame, with the sidebar, as the application shows it.
const SESSION = { role: "photographer", user_id: "u1" };
const swatch = (hue: string) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200"><rect width="300" height="200" fill="${hue}"/></svg>`)}`;
const MEDIA = Array.from({ length: 12 }, (_, i) => ({
  media_id: i + 1,
  width: 1500,
  height: 1000,
  thumbnail: swatch(["#f6d365", "#a1c4fd", "#84fab0"][i % 3]),
  photo: swatch("#cfd9df"),
  media_type: "photo",
  original_filename: `DSC_${String(i + 1).padStart(4, "0")}.JPG`,
  photo_quality_score: 0.3 + i * 0.05,
}));
const FRAME_EVENT = {
  session_info: { value: SESSION },
  current_user: { value: { name: "Meera Kapoor", plan: "Studio Pro", total_events: 1, total_photos: 12, is_photographer: true } },
  storage_usage: { value: { photos: 12, media: 12, videos: 0, events: 1, used_bytes: null, total_bytes: null } },
  system_settings: { value: { default_event_cover_url: null, default_event_cover_focal_x: 0.5, default_event_cover_focal_y: 0.5, gallery_zip_export_enabled: true } },
  managed_pages: { value: { items: [] } },
  list_events: { value: [{ id: "ev-harbour", name: "Harbour wedding", date: "2026-06-20", is_uploadable: true }] },
  list_watches: { value: [] },
  upload_queue: { value: [] },
  "plugin:updater|check": { value: null },
  event_detail: {
    value: { name: "Harbour wedding", can_manage: true, can_delete: true, can_upload: true, join_code: "K7Q2MX", event_date: "2026-06-20", event_category: "wedding", access_type: "public" },
  },
  event_stats: { value: { total_media: 12480, total_photos: 12000, total_videos: 480, unique_faces: 1204, indexing_complete: true } },
  gallery_list: { value: { items: MEDIA } },
  albums_list: { value: { items: [{ id: 11, name: "Ceremony", media_count: 312 }] } },
  clusters_list: { value: { status: "ready", people: [{ person_id: 101, photo_count: 24 }] } },
  album_selections_received: { value: { selections: [{ attendee_id: 1, name: "Priya Sharma", count: 2, items: MEDIA.slice(0, 2) }] } },
  editors_list: { value: { items: [{ id: 1, display_name: "Mira Sol", email: "mira@goldenhour.test", status: "active" }] } },
  participants_list: { value: { items: [{ id: 21, display_name: "Priya Raman", email: "priya@example.test", status: "active" }] } },
  deleted_list: { value: { items: MEDIA.slice(0, 3) } },
  event_engagement: { value: { totals: { engaged_photos: 0, downloads: 0, favorites: 0, selections: 0 }, top_downloaded: [], top_favorited: [], top_selected: [] } },
  download_activity: { value: { total_clients: 0, total_downloads: 0, clients: [] } },
  resolve_local_originals: { value: [] },
};

// What each tab's panel shows first, in the order of the row.
const PANELS: Array<[string, string, string?]> = [
  ["Media", ".mgrid .mtile"],
  ["Albums", ".album-grid"],
  ["People", ".people-grid"],
  ["Selections", ".sel-groups"],
  ["Crew", ".people-list", "Mira Sol"],
  ["Guests", ".people-list", "Priya Raman"],
  ["Deleted", ".tabpane.deleted"],
  ["Insights", ".insights-status"],
  ["Review & cull", ".cull-stage"],
  ["Design", ".gdesign"],
];

// The centre of an element when the pointer can press it there: inside the window and not
// covered by anything else.
const pressable = (el: Element) => {
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  if (r.width === 0 || x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return null;
  const hit = document.elementFromPoint(x, y);
  return hit && el.contains(hit) ? { x, y } : null;
};

describe("event tab row at the smallest window", { timeout: 240_000 }, () => {
  it("reaches every tab with the pointer alone and shows its panel", async () => {
    const run = await browser.open({ viewport: { width: 960, height: 640 }, bridge: { answers: FRAME_EVENT } });
    const { page } = run;
    page.setDefaultTimeout(60_000);
    await page.getByRole("button", { name: "Events", exact: true }).click();
    await page.locator(".evc", { hasText: "Harbour wedding" }).click();
    const tabs = page.getByRole("tablist", { name: "Event sections" }).getByRole("tab");
    await page.locator(".mgrid .mtile").first().waitFor();
    expect(await tabs.count()).toBe(PANELS.length);
    await run.screenshots("event-tabs-min", { window: true });

    for (const [i, [label, panel, text]] of PANELS.entries()) {
      const tab = tabs.nth(i);
      expect((await tab.textContent())?.startsWith(label)).toBe(true);
      // Only what can be seen and pressed: a tab out of sight is brought in by a control on screen.
      let at = await tab.evaluate(pressable);
      for (let step = 0; !at && step < 8; step++) {
        const more = page.getByRole("button", { name: "More tabs" });
        const control = (await more.count()) > 0 ? await more.evaluate(pressable) : null;
        expect(control, `no visible way to ${label}`).not.toBeNull();
        await page.mouse.click(control!.x, control!.y);
        await page.waitForTimeout(450);
        at = await tab.evaluate(pressable);
      }
      expect(at, `${label} stays out of reach`).not.toBeNull();
      await page.mouse.click(at!.x, at!.y);
      expect(await tab.getAttribute("aria-selected")).toBe("true");
      await page.locator(panel, text ? { hasText: text } : {}).first().waitFor();
      // The chosen tab stays in view.
      expect(await tab.evaluate(pressable)).not.toBeNull();
    }
    await run.screenshots("event-tabs-min-end", { window: true });
    await run.close();
  });
});

describe("the design preview at the smallest window", { timeout: 240_000 }, () => {
  it("stays below the top bar and in view however far the design tab is scrolled", async () => {
    const run = await browser.open({ viewport: { width: 960, height: 640 }, bridge: { answers: FRAME_EVENT } });
    const { page } = run;
    page.setDefaultTimeout(60_000);
    await page.getByRole("button", { name: "Events", exact: true }).click();
    await page.locator(".evc", { hasText: "Harbour wedding" }).click();
    await page.getByRole("tab", { name: "Design" }).click();
    await page.locator(".gdesign-preview").waitFor();
    // The nearest scrolling box of the tab, taken to its end and to a step in between.
    const where = (fraction: number) =>
      page.locator(".gdesign-preview").evaluate((preview, f) => {
        let box = preview.parentElement;
        while (box && !(box.scrollHeight > box.clientHeight && /auto|scroll/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
        if (box) box.scrollTop = (box.scrollHeight - box.clientHeight) * f;
        const bar = document.querySelector(".tb")!.getBoundingClientRect();
        const r = preview.getBoundingClientRect();
        return { scrolled: box !== null, top: r.top, bottom: r.bottom, barBottom: bar.bottom, height: innerHeight };
      }, fraction);
    for (const f of [0.5, 1]) {
      const at = await where(f);
      expect(at.scrolled).toBe(true);
      expect(at.top).toBeGreaterThanOrEqual(at.barBottom);
      expect(at.bottom).toBeLessThanOrEqual(at.height);
    }
    await run.screenshots("event-design-min-scrolled", { window: true });
    await run.close();
  });
});
