// The screens' roads through the headless host against the fake platform, every call made with
// the page's own command wrappers: each answer is checked against the table of what the page
// reads (answers.ts), and what the roads create comes back as the platform keeps it (an event
// made, renamed and deleted; photos uploaded, shown, held for the duplicate check, put into an
// album, deleted and restored; a design and a cover that stay; a ZIP that becomes ready and
// downloads). Runs when QV_HEADLESS and QV_FAKE_PLATFORM name the two programs (the CTest entry
// ui.contract); skipped otherwise.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import * as commands from "../../src/bridge/commands";
import { contract, faults } from "./answers";
import { FAKE, HEADLESS, startFake, startHost, type Fake, type Host } from "./host";

const DEMO_EMAIL = "demo@quorvane.test";
const DEMO_PASSWORD = "demo-password";
const DEMO_PHONE = "+12025550100";

// Answers no road can reach against a stand-in, and why.
const UNREACHABLE: Record<string, string> = {
  google_login: "Google's own sign-in page cannot hand its code to a stand-in platform",
  content_navigate: "the headless host has no content web view (the window tests open the web sign-in)",
};

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
const items = (v: unknown, key = "items"): Rec[] => {
  const list = Array.isArray(v) ? v : isRec(v) ? v[key] : undefined;
  return Array.isArray(list) ? list.filter(isRec) : [];
};
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
// The same JSON whatever the order of its keys (the native side writes them sorted).
const canonical = (v: unknown): string =>
  JSON.stringify(v, (_, x: unknown) =>
    isRec(x) ? Object.fromEntries(Object.entries(x).sort(([a], [b]) => (a < b ? -1 : 1))) : x,
  );

// A real PNG of w × h pixels in two colours, so that previews and covers can be made of it.
function png(w: number, h: number): Buffer {
  const rows = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x) {
      const at = y * (w * 3 + 1) + 1 + x * 3;
      const warm = x < w / 2;
      rows[at] = warm ? 192 : 70;
      rows[at + 1] = warm ? 132 : 120;
      rows[at + 2] = warm ? 87 : 160;
    }
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

describe.skipIf(!HEADLESS || !FAKE)("what the page reads of each answer, on the screens' roads", () => {
  let fake: Fake;
  let host: Host;
  let dir: string;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "qv-answers-"));
    for (const d of ["card", "dest", "data", "watched"]) mkdirSync(join(dir, d));
    writeFileSync(join(dir, "card", "ROAD_0001.png"), png(96, 64));
    fake = await startFake();
    host = startHost(fake, join(dir, "data"));
  }, 60_000);

  afterAll(() => {
    host?.stop();
    fake?.child.kill("SIGTERM");
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("every answer carries what the page reads, and the platform keeps what the roads made", async () => {
    const problems: string[] = [];
    const checked = new Set<string>();
    window.__QVX_BRIDGE__ = {
      invoke: async (cmd, args) => {
        const reply = await host.call(cmd, args ?? {});
        if (!reply.ok) throw String(reply.error);
        const shape = contract[cmd];
        if (!shape) problems.push(`${cmd}: no entry in the table of answers`);
        else {
          checked.add(cmd);
          problems.push(...faults(shape, reply.value).map((f) => `${cmd}: ${f}`));
        }
        return reply.value;
      },
      listen: async () => () => {},
      mediaBase: "qvxmedia://localhost/",
      webOrigin: fake.webOrigin,
    };

    // A call the road needs to succeed; its failure is a problem and gives undefined.
    const ok = async <T>(what: string, call: () => Promise<T>): Promise<T | undefined> => {
      try {
        return await call();
      } catch (e) {
        problems.push(`${what}: failed with ${String(e)}`);
        return undefined;
      }
    };
    const fails = async (what: string, call: () => Promise<unknown>) => {
      try {
        await call();
        problems.push(`${what}: answered, where it should fail`);
      } catch {
        // as it should
      }
    };
    const road = (what: string, holds: boolean) => {
      if (!holds) problems.push(`road: ${what}`);
    };
    const codeSentTo = async (to: string): Promise<string | undefined> => {
      for (let i = 0; i < 50; ++i) {
        for (const line of [...fake.stderr].reverse()) {
          const m = /code (\d{4,8}) sent to (\S+)/.exec(line);
          if (m && m[2] === to) return m[1];
        }
        await sleep(100);
      }
      problems.push(`road: no code was sent to ${to}`);
      return undefined;
    };

    // Sign-in: sign-up, the phone code, a password reset, a refused and an accepted password.
    await ok("signup_email", () =>
      commands.signupEmail({ fullName: "Road Test", email: `road-${Date.now()}@quorvane.test`, password: "pw-123456" }),
    );
    fake.stderr.length = 0;
    await ok("request_otp", () => commands.requestOtp(DEMO_PHONE));
    const otp = await codeSentTo(DEMO_PHONE);
    if (otp) await ok("verify_otp", () => commands.verifyOtp(DEMO_PHONE, otp));
    await ok("request_password_reset", () => commands.requestPasswordReset(DEMO_EMAIL));
    const reset = await codeSentTo(DEMO_EMAIL);
    if (reset) await ok("reset_password", () => commands.resetPassword(DEMO_EMAIL, reset, DEMO_PASSWORD));
    await fails("login_email with a wrong password", () => commands.loginEmail(DEMO_EMAIL, "not-the-password"));
    await ok("login_email", () => commands.loginEmail(DEMO_EMAIL, DEMO_PASSWORD));
    await ok("content_hide", () => commands.contentHide());

    // The shell's loads after sign-in and the account screens.
    const session = await ok("session_info", () => commands.sessionInfo());
    road("session_info names the demo photographer", session?.role === "photographer");
    await ok("google_desktop_available", () => commands.googleDesktopAvailable());
    await ok("current_user", () => commands.currentUser());
    const storage = await ok("storage_usage", () => commands.storageUsage());
    road("the library counts media", (storage?.media ?? 0) > 0);
    await ok("system_settings", () => commands.systemSettings());
    const pages = await ok("managed_pages", () => commands.managedPages());
    road("the demo works for a studio", items(pages).length > 0);
    const plan = await ok("plans_mine", () => commands.plansMine());
    road("the demo has an account plan", isRec(plan) && isRec(plan.account_plan));
    await ok("profile_full", () => commands.profileFull());
    await ok("pro_status", () => commands.proStatus());
    const packages = await ok("packages_catalog", () => commands.packagesCatalog("photographer"));
    road("packages are on offer", items(packages, "photographer_packages").length > 0);
    const activity = await ok("activity_list", () => commands.activityList(30, 0));
    road("the activity feed has entries", items(activity).length > 0);
    await ok("camera_access", () => commands.cameraAccess());
    const models = items(await ok("camera_models", () => commands.cameraModels()), "models");
    road("camera models are listed", models.length > 0);

    // Plug-in tokens: made, listed, revoked.
    const tokens = await ok("plugin_tokens_list", () => commands.pluginTokensList(null));
    road("the demo has plug-in tokens", items(tokens).length > 0);
    const token = await ok("plugin_token_create", () => commands.pluginTokenCreate("Road laptop", null));
    const listed = items(await ok("plugin_tokens_list", () => commands.pluginTokensList(null)));
    const made = listed.find((t) => t.label === "Road laptop");
    road("a created token is listed", isRec(token) && made !== undefined);
    if (made) {
      await ok("plugin_token_revoke", () => commands.pluginTokenRevoke(Number(made.id), null));
      const after = items(await ok("plugin_tokens_list", () => commands.pluginTokensList(null)));
      road("a revoked token is gone or marked revoked", !after.some((t) => t.id === made.id && t.revoked !== true));
    }

    // The demo's events: one with a library to read, and every event tab over it.
    const events = (await ok("list_events", () => commands.listEvents())) ?? [];
    road("the demo has several events", events.length >= 3);
    let full: string | undefined;
    let emptyOne: string | undefined;
    for (const e of events.slice(0, 8)) {
      const stats = await ok("event_stats", () => commands.eventStats<Rec>(e.id));
      const total = Number(stats?.total_media ?? 0);
      if (total > 0 && full === undefined) full = e.id;
      if (total === 0 && emptyOne === undefined) emptyOne = e.id;
    }
    road("an event holds a library", full !== undefined);
    road("an event is empty", emptyOne !== undefined);
    const E = full ?? events.find((e) => e.is_uploadable)?.id ?? events[0]?.id ?? "no-event";
    const dest = join(dir, "dest");

    const detail = await ok("event_detail", () => commands.eventDetail<Rec>(E));
    road("the event page's event has a join code", typeof detail?.join_code === "string");
    await ok("event_engagement", () => commands.eventEngagement(E));
    await ok("download_activity", () => commands.downloadActivity(E, { sort: "count" }));
    const received = await ok("album_selections_received", () => commands.albumSelectionsReceived(E));
    road("clients sent selections", items(received, "selections").length > 0);
    const gallery = items(await ok("gallery_list", () => commands.galleryList(E, 60, 0, { mediaType: "all" })));
    road("the gallery shows media", gallery.length > 0);
    road("the gallery holds videos", gallery.some((m) => String(m.media_type).includes("video")));
    road("the gallery holds RAW pairs", gallery.some((m) => m.has_raw === true));
    road("the gallery's pictures can be shown", gallery.length > 0 && gallery.every((m) => typeof m.thumbnail === "string"));
    await ok("gallery_list of videos", () => commands.galleryList(E, 60, 0, { mediaType: "video" }));
    await ok("gallery_list for culling", () => commands.galleryList(E, 200, 0));
    const trash = items(await ok("deleted_list", () => commands.deletedList(E, 60, 0)));
    road("the trash holds media", trash.length > 0);
    const clusters = await ok("clusters_list", () => commands.clustersList(E));
    const person = items(clusters, "people")[0];
    road("people are grouped", person !== undefined);
    if (person) await ok("cluster_photos", () => commands.clusterPhotos(E, Number(person.person_id), 60, 0));
    await ok("clusters_rebuild", () => commands.clustersRebuild(E));
    let regrouped: Rec | undefined;
    for (let i = 0; i < 6 && (i === 0 || regrouped?.status === "building"); ++i)
      regrouped = await ok("clusters_list", () => commands.clustersList<Rec>(E));
    road("a rebuild groups the people again", regrouped?.status !== "building" && items(regrouped, "people").length === items(clusters, "people").length);

    const editors = items(await ok("editors_list", () => commands.editorsList(E)));
    road("the event has crew", editors.length > 0);
    const guests = items(await ok("participants_list", () => commands.participantsList(E)));
    road("the event has guests", guests.length > 0);
    await ok("editor_add", () => commands.editorAdd(E, "road-editor@quorvane.test"));
    await ok("participant_add", () => commands.participantAdd(E, undefined, "+919800000001"));
    const editor = items(await ok("editors_list", () => commands.editorsList(E))).find(
      (m) => m.email === "road-editor@quorvane.test",
    );
    const guest = items(await ok("participants_list", () => commands.participantsList(E))).find(
      (m) => m.phone === "+919800000001",
    );
    road("added crew and guests are listed", editor !== undefined && guest !== undefined);
    if (editor) await ok("editor_remove", () => commands.editorRemove(E, Number(editor.id)));
    if (guest) await ok("participant_remove", () => commands.participantRemove(E, Number(guest.id)));

    const albums = items(await ok("albums_list", () => commands.albumsList(E)));
    road("the event has albums", albums.length > 0);
    if (albums[0]) {
      const one = await ok("album_detail", () => commands.albumDetail<Rec>(E, Number(albums[0].id), 60, 0));
      road("an album shows its media", items(one, "media").length > 0);
    }

    const imports = items(await ok("imports_list", () => commands.importsList(E)));
    road("the event has cloud imports", imports.length > 0);
    const started = await ok("import_from_link", () =>
      commands.importFromLink<Rec>(E, "https://www.dropbox.com/scl/fo/road/demo?dl=0"),
    );
    let last: Rec | undefined = started;
    for (let i = 0; i < 12 && isRec(last) && (last.status === "queued" || last.status === "running"); ++i)
      last = await ok("import_status", () => commands.importStatus<Rec>(E, Number(started!.id)));
    road("a cloud import runs to its end", last?.status === "complete" && Number(last?.total_imported) > 0);
    const second = await ok("import_from_link", () => commands.importFromLink<Rec>(E, "https://1drv.ms/f/s!road"));
    if (second) {
      const cancelled = await ok("import_cancel", () => commands.importCancel<Rec>(E, Number(second.id)));
      road("a cancelled import says so", cancelled?.status === "cancelled");
    }

    const model = models[0];
    const cam = await ok("camera_session_create", () =>
      commands.cameraSessionCreate<Rec>(E, model ? String(model.model_key) : null, null, null),
    );
    if (cam) {
      await ok("camera_session_status", () => commands.cameraSessionStatus(E, String(cam.session_id)));
      await ok("camera_session_revoke", () => commands.cameraSessionRevoke(E, String(cam.session_id)));
    }
    await ok("camera_root_cert_save", () => commands.cameraRootCertSave(join(dest, "camera")));

    const two = gallery.filter((m) => !String(m.media_type).includes("video")).slice(0, 2);
    const saved = await ok("download_selected", () =>
      commands.downloadSelected(
        E,
        dest,
        two.map((m) => ({ media_id: Number(m.media_id), url: String(m.photo), filename: String(m.original_filename) })),
      ),
    );
    road("the chosen photos download", saved?.saved === two.length && two.length > 0);
    const raws = gallery.filter((m) => m.has_raw === true).slice(0, 1);
    const rawSaved = await ok("download_raw_selected", () =>
      commands.downloadRawSelected(E, dest, raws.map((m) => Number(m.media_id))),
    );
    road("a RAW original downloads", raws.length > 0 && rawSaved?.saved === raws.length);
    await ok("resolve_local_originals", () => commands.resolveLocalOriginals(gallery.map((m) => Number(m.media_id))));
    await ok("drag_preview_icon", () => commands.dragPreviewIcon());

    // The whole gallery as a ZIP: started, ready after a few looks, saved.
    const job = await ok("export_zip_start", () => commands.exportZipStart<Rec>(E, [], "web"));
    let status: Rec | undefined;
    if (isRec(job) && Number.isInteger(job.job_id))
      for (let i = 0; i < 10 && status?.status !== "ready"; ++i)
        status = await ok("export_zip_status", () => commands.exportZipStatus<Rec>(E, Number(job.job_id)));
    road("the ZIP export becomes ready", status?.status === "ready");
    if (status?.status === "ready") {
      const zip = await ok("download_url_to", () => commands.downloadUrlTo(String(status!.download_url), dest, "Gallery.zip"));
      const bytes = zip ? readFileSync(zip.saved_path) : Buffer.alloc(0);
      road("the ZIP downloads whole", bytes.length === status.byte_size && bytes.subarray(0, 2).toString() === "PK");
      road("the ZIP holds the gallery", Number(status.media_count) > 0);
    }

    // A new event: made, renamed, filled by an upload, and deleted again.
    const created = await ok("create_event", () =>
      commands.createEvent<Rec>({
        name: "Road test — garden party",
        access_type: "private",
        gallery_mode: "full",
        event_category: "party",
        allow_participant_upload: false,
        timezone: "Asia/Kolkata",
        event_date: "2026-07-04",
      }),
    );
    const N = typeof created?.event_id === "string" ? created.event_id : E;
    const nName = "Road test — garden party";
    road("the new event is listed", ((await ok("list_events", () => commands.listEvents())) ?? []).some((e) => e.id === N && N !== E));
    await ok("update_event", () => commands.updateEvent(N, { name: "Road test — garden party, day one", location_name: "Lalbagh" }));
    const renamed = await ok("event_detail", () => commands.eventDetail<Rec>(N));
    road("a renamed event keeps its name", renamed?.name === "Road test — garden party, day one");
    road("a new event starts empty", N !== E && items(await ok("gallery_list", () => commands.galleryList(N, 60, 0))).length === 0);

    const card = join(dir, "card");
    const photo = join(card, "ROAD_0001.png");
    const staged = (await ok("stage_paths", () => commands.stagePaths([card]))) ?? [];
    await ok("staged_add", () => commands.stagedAdd(N, nName, staged));
    await ok("staged_list", () => commands.stagedList(N));
    await ok("check_duplicates", () => commands.checkDuplicates(N, staged.map((f) => ({ filename: f.name, size: f.size_bytes }))));
    await ok("staged_set_album", () => commands.stagedSetAlbum(N, null, null));
    await ok("staged_mark_duplicates", () => commands.stagedMarkDuplicates(N, []));
    await ok("local_preview", () => commands.localPreview(photo, 256));
    await ok("staged_remove", () => commands.stagedRemove(N, photo));
    await ok("staged_clear", () => commands.stagedClear(N));
    const album = await ok("album_create", () => commands.albumCreate<Rec>(N, "Road album"));
    await ok("import_paths", () => commands.importPaths([card], N, nName));
    let jobs: Awaited<ReturnType<typeof commands.uploadQueueEvent>> = [];
    for (let i = 0; i < 100 && !(jobs.length > 0 && jobs.every((j) => j.state === "done" || j.state === "failed")); ++i) {
      await sleep(200);
      jobs = (await ok("upload_queue_event", () => commands.uploadQueueEvent(N))) ?? [];
    }
    road("the upload is done", jobs.length === 1 && jobs[0].state === "done");
    await ok("upload_queue", () => commands.uploadQueue());
    await ok("pause_uploads", () => commands.pauseUploads());
    await ok("resume_uploads", () => commands.resumeUploads());
    await ok("retry_failed", () => commands.retryFailed());
    if (jobs[0]) {
      await ok("retry_job", () => commands.retryJob(jobs[0].id));
      await ok("remove_job", () => commands.removeJob(jobs[0].id));
    }
    await ok("clear_completed", () => commands.clearCompleted());

    const uploaded = items(await ok("gallery_list", () => commands.galleryList(N, 60, 0)));
    const mine = uploaded.find((m) => m.original_filename === "ROAD_0001.png");
    road("the uploaded photo is in the gallery, with its picture", typeof mine?.thumbnail === "string");
    const size = staged[0]?.size_bytes ?? 0;
    const held = await ok("check_duplicates", () => commands.checkDuplicates(N, [{ filename: "ROAD_0001.png", size }]));
    road("the uploaded photo counts as held", held?.length === 1);
    const M = Number(mine?.media_id ?? -1);
    if (mine && isRec(album) && Number.isInteger(album.id)) {
      const added = await ok("album_add_media", () => commands.albumAddMedia<Rec>(N, Number(album.id), [M]));
      road("the album adds the photo", Array.isArray(added?.added) && added.added.length === 1);
      const inside = await ok("album_detail", () => commands.albumDetail<Rec>(N, Number(album.id), 60, 0));
      road("the album shows the photo", items(inside, "media").some((m) => m.media_id === M));
      road(
        "the album counts and shows the photo",
        items(await ok("albums_list", () => commands.albumsList(N))).some((a) => a.id === album.id && a.media_count === 1),
      );
      await ok("album_update", () => commands.albumUpdate(N, Number(album.id), { cover_media_id: M }));
      await ok("album_remove_media", () => commands.albumRemoveMedia(N, Number(album.id), M));
      await ok("album_delete", () => commands.albumDelete(N, Number(album.id), false));
    }
    if (mine) {
      await ok("batch_delete", () => commands.batchDelete(N, [M], false));
      const deleted = items(await ok("deleted_list", () => commands.deletedList(N, 60, 0)));
      road("a deleted photo is in the trash", deleted.some((m) => m.media_id === M));
      road(
        "a deleted photo leaves the gallery",
        !items(await ok("gallery_list", () => commands.galleryList(N, 60, 0))).some((m) => m.media_id === M),
      );
      await ok("batch_restore", () => commands.batchRestore(N, [M]));
      road(
        "a restored photo is back in the gallery",
        items(await ok("gallery_list", () => commands.galleryList(N, 60, 0))).some((m) => m.media_id === M),
      );
      await ok("cover_from_media", () => commands.coverFromMedia(N, M));
      const covered = await ok("event_detail", () => commands.eventDetail<Rec>(N));
      road("a photo made the cover shows on the event", typeof covered?.cover_image_url === "string");
    }

    const theme = { coverLayout: "frame", font: "serif", gridStyle: "horizontal", thumbnail: "large", spacing: "large", navigation: "icons", palette: "sand" };
    await ok("set_gallery_theme", () => commands.setGalleryTheme(N, theme));
    const designed = await ok("event_detail", () => commands.eventDetail<Rec>(N));
    road("a saved gallery design comes back", canonical(designed?.gallery_theme) === canonical(theme));

    const upload = await ok("cover_upload_url", () => commands.coverUploadUrl<Rec>(N, "ROAD_0001.png"));
    if (isRec(upload) && typeof upload.upload_url === "string") {
      await ok("upload_cover_file", () => commands.uploadCoverFile(String(upload.upload_url), photo));
      const after = await ok("update_event", () => commands.updateEvent<Rec>(N, { cover_image_key: upload.cover_image_key }));
      road("a new cover comes back from the update", typeof after?.cover_image_url === "string");
      const shown = ((await ok("list_events", () => commands.listEvents())) ?? []).find((e) => e.id === N);
      road("a new cover shows on the event card", typeof shown?.cover_url === "string");
    }

    const watched = join(dir, "watched");
    const w = await ok("start_watch", () => commands.startWatch(watched, N, nName));
    await ok("list_watches", () => commands.listWatches());
    if (w) await ok("stop_watch", () => commands.stopWatch(w.canonical));
    await ok("stop_all_watches", () => commands.stopAllWatches());

    if (N !== E) {
      await ok("delete_event", () => commands.deleteEvent(N));
      await fails("event_detail of a deleted event", () => commands.eventDetail(N));
      road("a deleted event leaves the list", !((await ok("list_events", () => commands.listEvents())) ?? []).some((e) => e.id === N));
    }
    await ok("sign_out", () => commands.signOut());

    const unchecked = Object.keys(contract).filter((c) => !checked.has(c) && !(c in UNREACHABLE));
    expect(problems).toEqual([]);
    expect(unchecked).toEqual([]);
  }, 240_000);
});
