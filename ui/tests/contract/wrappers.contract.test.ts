// Every wrapper of the command client, called with representative arguments, sends its
// {cmd, args} through the headless host against the fake platform: no reply may say that the
// command does not exist or that its arguments are wrong. A wrong name or key fails here before
// it reaches a user. Runs when QV_HEADLESS and QV_FAKE_PLATFORM name the two programs (the
// CTest entry ui.contract); skipped otherwise.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import * as commands from "../../src/bridge/commands";
import * as plugins from "../../src/bridge/plugins";
import { installStandInBridge, type RecordedCall } from "../../src/testing/standInBridge";
import { FAKE, HEADLESS, startFake, startHost, type Fake, type Host, type HostReply } from "./host";

interface Ctx {
  eventId: string;
  dir: string;
  card: string;
  photo: string;
  dest: string;
}

type Calls<M> = { [K in keyof M]: (x: Ctx) => Promise<unknown> };

const staged = (x: Ctx) => [{ path: x.photo, name: "a.jpg", ext: "jpg", size_bytes: 4, media_type: "photo" as const }];

// One entry per exported wrapper: the compiler holds the table to the module's exports.
const commandCalls: Calls<typeof commands> = {
  sessionInfo: () => commands.sessionInfo(),
  signOut: () => commands.signOut(),
  googleDesktopAvailable: () => commands.googleDesktopAvailable(),
  googleLogin: () => commands.googleLogin(),
  requestOtp: () => commands.requestOtp("+91 98765 43210"),
  verifyOtp: () => commands.verifyOtp("+91 98765 43210", "123456"),
  loginEmail: () => commands.loginEmail("nobody@quorvane.test", "wrong"),
  signupEmail: () => commands.signupEmail({ email: "new@quorvane.test", password: "pw-123456" }),
  requestPasswordReset: () => commands.requestPasswordReset("nobody@quorvane.test"),
  resetPassword: () => commands.resetPassword("nobody@quorvane.test", "123456", "pw-123456"),
  contentNavigate: () => commands.contentNavigate("/login", { left: 0, top: 48 }),
  contentHide: () => commands.contentHide(),
  currentUser: () => commands.currentUser(),
  storageUsage: () => commands.storageUsage(),
  listEvents: () => commands.listEvents(),
  stagePaths: (x) => commands.stagePaths([x.card]),
  importPaths: (x) => commands.importPaths([x.card], x.eventId, "Harbour wedding"),
  checkDuplicates: (x) => commands.checkDuplicates(x.eventId, [{ filename: "a.jpg", size: 4 }]),
  startWatch: (x) => commands.startWatch(x.card, x.eventId, "Harbour wedding"),
  stagedList: (x) => commands.stagedList(x.eventId),
  stagedAdd: (x) => commands.stagedAdd(x.eventId, "Harbour wedding", staged(x)),
  stagedSetAlbum: (x) => commands.stagedSetAlbum(x.eventId, 7, "Ceremony"),
  stagedMarkDuplicates: (x) => commands.stagedMarkDuplicates(x.eventId, [x.photo]),
  stagedRemove: (x) => commands.stagedRemove(x.eventId, x.photo),
  stagedClear: (x) => commands.stagedClear(x.eventId, [x.photo]),
  stopWatch: (x) => commands.stopWatch(x.card),
  stopAllWatches: () => commands.stopAllWatches(),
  listWatches: () => commands.listWatches(),
  localPreview: (x) => commands.localPreview(x.photo, 256),
  uploadQueue: () => commands.uploadQueue(),
  uploadQueueEvent: (x) => commands.uploadQueueEvent(x.eventId),
  clearCompleted: () => commands.clearCompleted(),
  pauseUploads: () => commands.pauseUploads(),
  resumeUploads: () => commands.resumeUploads(),
  retryFailed: () => commands.retryFailed(),
  retryJob: () => commands.retryJob("00000000-0000-4000-8000-000000000000"),
  removeJob: () => commands.removeJob("00000000-0000-4000-8000-000000000000"),
  systemSettings: () => commands.systemSettings(),
  plansMine: () => commands.plansMine(),
  eventDetail: (x) => commands.eventDetail(x.eventId),
  eventStats: (x) => commands.eventStats(x.eventId),
  createEvent: () => commands.createEvent({ name: "Contract test", event_date: "2026-07-01" }),
  galleryList: (x) => commands.galleryList(x.eventId, 60, 0, { mediaType: "photo" }),
  deletedList: (x) => commands.deletedList(x.eventId, 60, 0),
  batchRestore: (x) => commands.batchRestore(x.eventId, [1, 2]),
  batchDelete: (x) => commands.batchDelete(x.eventId, [1, 2], true),
  clustersList: (x) => commands.clustersList(x.eventId),
  clusterPhotos: (x) => commands.clusterPhotos(x.eventId, 3, 60, 0),
  clustersRebuild: (x) => commands.clustersRebuild(x.eventId),
  cameraAccess: () => commands.cameraAccess(),
  cameraModels: () => commands.cameraModels(),
  cameraSessionCreate: (x) => commands.cameraSessionCreate(x.eventId, "canon-r5", "ftps", 7),
  cameraRootCertSave: (x) => commands.cameraRootCertSave(x.dest),
  cameraSessionStatus: (x) => commands.cameraSessionStatus(x.eventId, "cs-1"),
  cameraSessionRevoke: (x) => commands.cameraSessionRevoke(x.eventId, "cs-1"),
  managedPages: () => commands.managedPages(),
  pluginTokensList: () => commands.pluginTokensList("ph-9"),
  pluginTokenCreate: () => commands.pluginTokenCreate("Studio laptop"),
  pluginTokenRevoke: () => commands.pluginTokenRevoke(5, "ph-9"),
  activityList: () => commands.activityList(60, 0),
  packagesCatalog: () => commands.packagesCatalog("photographer"),
  proStatus: () => commands.proStatus(),
  profileFull: () => commands.profileFull(),
  downloadSelected: (x) =>
    commands.downloadSelected(x.eventId, x.dest, [{ media_id: 1, url: "http://127.0.0.1:9/a.jpg", filename: "a.jpg" }]),
  resolveLocalOriginals: () => commands.resolveLocalOriginals([1, 2]),
  dragPreviewIcon: () => commands.dragPreviewIcon(),
  downloadRawSelected: (x) => commands.downloadRawSelected(x.eventId, x.dest, [1]),
  albumSelectionsReceived: (x) => commands.albumSelectionsReceived(x.eventId),
  downloadActivity: (x) => commands.downloadActivity(x.eventId),
  eventEngagement: (x) => commands.eventEngagement(x.eventId),
  exportZipStart: (x) => commands.exportZipStart(x.eventId, [], "original"),
  exportZipStatus: (x) => commands.exportZipStatus(x.eventId, 1),
  downloadUrlTo: (x) => commands.downloadUrlTo("http://127.0.0.1:9/gallery.zip", x.dest, "gallery.zip"),
  updateEvent: (x) => commands.updateEvent(x.eventId, { name: "Harbour wedding" }),
  deleteEvent: (x) => commands.deleteEvent(x.eventId),
  coverFromMedia: (x) => commands.coverFromMedia(x.eventId, 1),
  coverUploadUrl: (x) => commands.coverUploadUrl(x.eventId, "cover.jpg"),
  uploadCoverFile: (x) => commands.uploadCoverFile("http://127.0.0.1:9/cover", x.photo),
  editorsList: (x) => commands.editorsList(x.eventId),
  editorAdd: (x) => commands.editorAdd(x.eventId, "editor@quorvane.test"),
  editorRemove: (x) => commands.editorRemove(x.eventId, 4),
  participantsList: (x) => commands.participantsList(x.eventId),
  participantAdd: (x) => commands.participantAdd(x.eventId, undefined, "+91 98765 43210"),
  participantRemove: (x) => commands.participantRemove(x.eventId, 4),
  albumsList: (x) => commands.albumsList(x.eventId),
  albumCreate: (x) => commands.albumCreate(x.eventId, "Ceremony"),
  albumDetail: (x) => commands.albumDetail(x.eventId, 7, 60, 0),
  albumUpdate: (x) => commands.albumUpdate(x.eventId, 7, { name: "Reception" }),
  albumDelete: (x) => commands.albumDelete(x.eventId, 7, false),
  albumAddMedia: (x) => commands.albumAddMedia(x.eventId, 7, [1, 2]),
  albumRemoveMedia: (x) => commands.albumRemoveMedia(x.eventId, 7, 1),
  setGalleryTheme: (x) => commands.setGalleryTheme(x.eventId, { palette: "sand", font: "serif" }),
  importFromLink: (x) => commands.importFromLink(x.eventId, "https://drive.example.test/share/abc"),
  importsList: (x) => commands.importsList(x.eventId),
  importStatus: (x) => commands.importStatus(x.eventId, 3),
  importCancel: (x) => commands.importCancel(x.eventId, 3),
};

type PluginWrappers = Omit<typeof plugins, "dialogPaths">;
const pluginCalls: Calls<PluginWrappers> = {
  openerOpenUrl: () => plugins.openerOpenUrl("https://web.quorvane.test/photographer/dashboard"),
  dialogOpen: () => plugins.dialogOpen({ multiple: false, filters: [{ name: "Images", extensions: ["jpg", "png"] }] }),
  startDrag: (x) => plugins.startDrag([x.photo], x.photo),
  updaterCheck: () => plugins.updaterCheck(),
  updaterDownloadAndInstall: () => plugins.updaterDownloadAndInstall(() => {}),
  processRestart: () => plugins.processRestart(),
};

// These change what the others need (the event, the session), so they go last, one by one.
const LAST = ["delete_event", "sign_out"];

function wrongContract(reply: HostReply): string | null {
  if (reply.ok) return null;
  const e = String(reply.error);
  if (/^Command \S+ not found$/.test(e)) return e;
  if (/^invalid args/.test(e)) return e;
  if (/^plugin:\S+ not allowed$/.test(e)) return e;
  return null;
}

describe.skipIf(!HEADLESS || !FAKE)("the command client across the headless host", () => {
  let fake: Fake;
  let host: Host;
  let ctx: Ctx;

  beforeAll(async () => {
    const dir = mkdtempSync(join(tmpdir(), "qv-contract-"));
    const card = join(dir, "card");
    mkdirSync(card);
    mkdirSync(join(dir, "dest"));
    mkdirSync(join(dir, "data"));
    const photo = join(card, "a.jpg");
    writeFileSync(photo, "jpeg");
    ctx = { eventId: "", dir, card, photo, dest: join(dir, "dest") };

    fake = await startFake();
    host = startHost(fake, join(dir, "data"));
    const login = await host.call("login_email", { email: "demo@quorvane.test", password: "demo-password" });
    expect(login.ok, JSON.stringify(login)).toBe(true);
    const events = await host.call("list_events", {});
    ctx.eventId = (events.value as { id: string }[])[0].id;
  }, 60_000);

  afterAll(() => {
    host?.stop();
    fake?.child.kill("SIGTERM");
    if (ctx) rmSync(ctx.dir, { recursive: true, force: true });
  });

  it("the check tells a wrong name or key from a platform's refusal", async () => {
    const cases: Array<[string, Record<string, unknown>, boolean]> = [
      ["staged_lists", { eventId: ctx.eventId }, true],
      ["staged_list", { event_id: ctx.eventId }, true],
      ["album_delete", { eventId: ctx.eventId, albumId: "7", deleteWithMedia: false }, true],
      ["plugin:dialog|save", {}, true],
      ["event_detail", { eventId: "no-such-event" }, false],
    ];
    for (const [cmd, args, wrong] of cases)
      expect(wrongContract(await host.call(cmd, args)) !== null, cmd + JSON.stringify(args)).toBe(wrong);
  });

  it("every wrapper's name and argument keys are the native ones", async () => {
    const wrappers = { ...commandCalls, ...pluginCalls };
    // The table covers every function the two modules export (dialogPaths only reads answers).
    const exported = [...Object.keys(commands), ...Object.keys(plugins)].filter((k) => k !== "dialogPaths");
    expect(Object.keys(wrappers).sort()).toEqual(exported.sort());

    const qvx = installStandInBridge(window);
    const produced: Array<{ wrapper: string; call: RecordedCall }> = [];
    for (const [name, call] of Object.entries(wrappers)) {
      const before = qvx.calls.length;
      await call(ctx);
      expect(qvx.calls.length - before, name).toBe(1);
      produced.push({ wrapper: name, call: qvx.calls[before] });
    }
    // 96 commands and 6 plug-in operations, each from its own wrapper.
    expect(new Set(produced.map((p) => p.call.cmd)).size).toBe(produced.length);

    const failures: string[] = [];
    const send = async ({ wrapper, call }: (typeof produced)[number]) => {
      const reply = await host.call(call.cmd, call.args);
      const wrong = wrongContract(reply);
      if (wrong) failures.push(`${wrapper} → ${call.cmd} ${JSON.stringify(call.args)}: ${wrong}`);
    };
    await Promise.all(produced.filter((p) => !LAST.includes(p.call.cmd)).map(send));
    for (const cmd of LAST) await send(produced.find((p) => p.call.cmd === cmd)!);
    expect(failures).toEqual([]);
  }, 120_000);
});
