import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import App from "../App";
import { probe } from "../testing/dashboardProbe";
import { installStandInBridge, type Answer, type StandInScript } from "../testing/standInBridge";

vi.mock("../screens/dashboard/DashboardScreen", () => import("../testing/dashboardProbe"));

const flush = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const photographer = { role: "Photographer", user_id: "u1" };

// A command whose answers the test gives one by one, in the order of the calls.
function deferred() {
  const pending: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  const handler: Answer = () => new Promise((resolve, reject) => pending.push({ resolve, reject }));
  return { handler, pending };
}

function start(answers: StandInScript["answers"] = {}) {
  vi.useFakeTimers();
  const qvx = installStandInBridge(window, { answers: { upload_queue: { value: [] }, ...answers } });
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(<App />);
  return { qvx, user };
}

// The sign-in screen's e-mail form, filled in; the caller sends it.
async function fillEmailSignIn(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: "Email" }));
  await user.type(screen.getByRole("textbox", { name: "Email" }), "meera@studio.test");
  await user.type(screen.getByLabelText("Password"), "secret-1");
}

const signedInFrame = () => screen.queryByRole("navigation", { name: "Primary" });
const signInScreen = () => screen.queryByRole("heading", { name: "Welcome back" });
const order = (qvx: ReturnType<typeof installStandInBridge>, ...cmds: string[]) =>
  qvx.calls.map((c) => c.cmd).filter((c) => cmds.includes(c));

describe("session poll", () => {
  it("asks at mount and 1.5 s after each answer, never twice at once", async () => {
    const session = deferred();
    const { qvx } = start({ session_info: session.handler });
    await flush();
    expect(qvx.callsOf("session_info")).toHaveLength(1);
    await flush(6000); // a slow answer: nothing piles up
    expect(qvx.callsOf("session_info")).toHaveLength(1);
    session.pending[0].reject("network error: down"); // a failure keeps the rhythm
    await flush(1499);
    expect(qvx.callsOf("session_info")).toHaveLength(1);
    await flush(1);
    expect(qvx.callsOf("session_info")).toHaveLength(2);
    expect(signInScreen()).not.toBeNull();
  });

  it("a found session shows the frame, hides the content view and loads the shared data once", async () => {
    const { qvx } = start({
      session_info: { value: photographer },
      current_user: { value: { name: "Meera Kapoor", plan: "Studio Pro", total_events: 2, total_photos: 10, is_photographer: true } },
      storage_usage: { value: { photos: 1200, media: 12345, videos: 3, events: 7, used_bytes: null, total_bytes: null } },
      system_settings: { value: { default_event_cover_url: " https://cdn.test/c.jpg ", default_event_cover_focal_x: 0.2, default_event_cover_focal_y: 0.8, gallery_zip_export_enabled: true } },
      managed_pages: { value: { items: [] } },
      list_events: { value: [{ id: "e1", name: "Gala", is_uploadable: true }] },
    });
    await flush();
    expect(signedInFrame()).not.toBeNull();
    expect(screen.getByText("Meera Kapoor")).toBeTruthy();
    expect(screen.getByText("MK")).toBeTruthy();
    expect(screen.getByText("12,345 media · 7 events")).toBeTruthy();
    expect(probe.current).toMatchObject({
      role: "photographer",
      isPhotographer: true,
      isCrew: false,
      events: [{ id: "e1" }],
      eventsLoading: false,
      defaultCover: { url: "https://cdn.test/c.jpg", fx: 0.2, fy: 0.8 },
      galleryZipExportEnabled: true,
    });
    await flush(4500); // three more answers with the same session change nothing
    expect(qvx.callsOf("session_info").length).toBeGreaterThanOrEqual(4);
    expect(order(qvx, "current_user", "storage_usage", "system_settings", "managed_pages", "list_events", "content_hide")).toEqual([
      "content_hide",
      "current_user",
      "storage_usage",
      "system_settings",
      "managed_pages",
      "list_events",
    ]);
  });

  it("failed loads leave the defaults: no profile, built-in cover, no pages, the events error", async () => {
    start({
      session_info: { value: { role: "attendee", user_id: "u9" } },
      current_user: { error: "authentication expired" },
      system_settings: { error: "backend 500: oops" },
      managed_pages: { error: "network error: down" },
      list_events: { error: 'backend 503: {"detail":"Events are resting"}' },
    });
    await flush();
    expect(probe.current).toMatchObject({
      profile: null,
      defaultCover: { url: "/Sunset.png", fx: 0.7195, fy: 0.6988 },
      galleryZipExportEnabled: false,
      managedPages: [],
      eventsError: 'backend 503: {"detail":"Events are resting"}',
      eventsLoading: false,
    });
    expect(screen.getByText("QV")).toBeTruthy();
    expect(document.querySelector(".tb-name")?.textContent).toBe("Quorvane"); // no profile
    expect(screen.getByText("Member")).toBeTruthy();
    // Neither photographer, crew nor uploader: no Camera Connect, Lightroom or Pro Plans.
    expect(screen.queryByRole("button", { name: /Camera Connect|Lightroom|Pro Plans/ })).toBeNull();
  });

  it("a change of user drops the late answers of the previous user and ends their busy state", async () => {
    const profile = deferred();
    const events = deferred();
    const { qvx } = start({
      session_info: [{ value: photographer }, { value: { role: "attendee", user_id: "u2" } }],
      current_user: profile.handler,
      list_events: events.handler,
    });
    await flush(); // u1 found, its loads asked
    await flush(1500); // u2 found: u1's answers are still on their way
    expect(qvx.callsOf("current_user")).toHaveLength(2);
    expect(qvx.callsOf("stop_all_watches")).toHaveLength(1); // nothing of u1's period carries over
    profile.pending[1].resolve({ name: "Bea Singh", plan: "Organiser" });
    await flush();
    profile.pending[0].resolve({ name: "Asha Rao", plan: "Studio" });
    events.pending[0].resolve([{ id: "e1", name: "u1's wedding", is_uploadable: true }]);
    await flush();
    expect(screen.getByText("Bea Singh")).toBeTruthy();
    expect(screen.queryByText("Asha Rao")).toBeNull();
    expect(probe.current?.events).toEqual([]);
    expect(probe.current?.eventsLoading).toBe(true); // u2's own load still runs
    expect(screen.queryByRole("button", { name: "Camera Connect" })).toBeNull();
    events.pending[1].resolve([{ id: "e2", name: "Bea's party", is_uploadable: true }]);
    await flush();
    expect(probe.current).toMatchObject({ eventsLoading: false, events: [{ id: "e2" }] });
    expect(screen.getByRole("button", { name: "Camera Connect" })).toBeTruthy(); // an uploader now
  });

  it("a session lost while signed in: the sign-in screen within 1.5 s, watches kept, camera revoked, route reset", async () => {
    let signedIn = true;
    const watch = { path: "/card", canonical: "/card", event_id: "e1", event_name: "Gala", picked_up: 0, skipped: 0 };
    const { qvx, user } = start({
      session_info: () => (signedIn ? photographer : null),
      start_watch: { value: watch },
      list_watches: () => [{ ...watch, picked_up: 2 }],
    });
    await flush();
    await user.click(screen.getByRole("button", { name: "Events" }));
    expect(screen.getAllByRole("heading", { name: "Events" }).length).toBeGreaterThan(0);
    await user.click(screen.getByRole("button", { name: "Dashboard" }));
    await act(async () => {
      await probe.current!.startFolderWatch("/card", "e1", "Gala");
      probe.current!.setCameraSession({ eventId: "e1", session_id: "cam-1" });
    });
    await user.click(screen.getByRole("button", { name: "Events" }));
    const hidesBefore = qvx.callsOf("content_hide").length;
    signedIn = false;
    await flush(1500);
    expect(signInScreen()).not.toBeNull();
    // The folder goes on queuing what arrives until the next sign-in, which takes it over.
    expect(qvx.callsOf("stop_all_watches")).toHaveLength(0);
    expect(qvx.lastArgs("camera_session_revoke")).toEqual({ eventId: "e1", sessionId: "cam-1" });
    expect(qvx.callsOf("content_hide").length).toBe(hidesBefore + 1);
    signedIn = true;
    await flush(1500);
    expect(screen.getByRole("heading", { name: "Dashboard" })).toBeTruthy();
    expect(probe.current).toMatchObject({ watches: [{ canonical: "/card", pickedUp: 2 }], cameraSession: null });
  });

  it.each([
    ["the same user takes them over", "u1", 0, 1],
    ["somebody else stops them", "u2", 1, 0],
  ] as const)("folders watched through a sign-out: at the next sign-in %s", async (_, next, stopped, adopted) => {
    const watch = { path: "/card", canonical: "/card", event_id: "e1", event_name: "Gala", picked_up: 0, skipped: 0 };
    let who: string | null = "u1";
    let watched = true;
    const { qvx, user } = start({
      session_info: () => (who ? { role: "Photographer", user_id: who } : null),
      login_email: () => {
        who = next;
        return { role: "Photographer", user_id: next };
      },
      start_watch: { value: watch },
      stop_all_watches: () => {
        watched = false;
        return null;
      },
      list_watches: () => (watched ? [watch] : []),
    });
    await flush();
    await act(async () => {
      await probe.current!.startFolderWatch("/card", "e1", "Gala");
    });
    who = null;
    await act(async () => {
      await probe.current!.signOut();
    });
    expect(signInScreen()).not.toBeNull();
    await fillEmailSignIn(user);
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await flush();
    expect(signedInFrame()).not.toBeNull();
    expect(qvx.callsOf("stop_all_watches")).toHaveLength(stopped);
    expect(probe.current!.watches).toHaveLength(adopted);
  });

  it("a sign-in on the screen wins over a poll answer asked before it", async () => {
    const session = deferred();
    const { qvx, user } = start({
      session_info: session.handler,
      login_email: { value: photographer },
    });
    await flush();
    session.pending[0].resolve(null);
    await flush(1500); // the second poll is on its way
    await fillEmailSignIn(user);
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await flush();
    expect(signedInFrame()).not.toBeNull();
    session.pending[1].resolve(null); // asked before the sign-in: not news
    await flush();
    expect(signedInFrame()).not.toBeNull();
    expect(qvx.callsOf("current_user")).toHaveLength(1);
    await flush(1500);
    session.pending[2].resolve(photographer);
    await flush();
    expect(qvx.callsOf("current_user")).toHaveLength(1);
  });
});

// A start at a venue without a connection: the session stands on what this computer holds, the
// frame opens with a word about the network, and what failed to load is asked again once the
// platform answers.
describe("the platform out of reach", () => {
  it("opens the frame with its banner, and loads again once the platform answers", async () => {
    let cut = true;
    const { qvx } = start({
      session_info: () => (cut ? { ...photographer, platform_unreachable: true } : photographer),
      list_events: () => {
        if (cut) throw "network error: Couldn't connect to server";
        return [{ id: "e1", name: "Gala", is_uploadable: true }];
      },
    });
    await flush();
    expect(signedInFrame()).not.toBeNull();
    expect(signInScreen()).toBeNull();
    expect(screen.getByText("Quorvane can’t be reached — you’re working offline.")).toBeTruthy();
    expect(probe.current).toMatchObject({ role: "photographer", events: [], eventsError: "network error: Couldn't connect to server" });
    await flush(1500); // still out of reach: nothing asked again
    expect(qvx.callsOf("list_events")).toHaveLength(1);
    cut = false;
    await flush(1500);
    expect(screen.queryByText("Quorvane can’t be reached — you’re working offline.")).toBeNull();
    expect(qvx.callsOf("list_events")).toHaveLength(2);
    expect(probe.current).toMatchObject({ events: [{ id: "e1" }], eventsError: null });
    expect(qvx.callsOf("current_user")).toHaveLength(2);

    // The next start is offline again: the events the platform gave last are still offered, so a
    // card can be queued for one of them; another user is offered none of them.
    cut = true;
    cleanup();
    render(<App />);
    await flush();
    expect(probe.current).toMatchObject({ events: [{ id: "e1" }], eventsError: "network error: Couldn't connect to server" });
    cleanup();
    qvx.answer("session_info", { value: { role: "photographer", user_id: "u2", platform_unreachable: true } });
    render(<App />);
    await flush();
    expect(probe.current).toMatchObject({ events: [], eventsError: "network error: Couldn't connect to server" });
  });
});

// A start within the kept access token's life sends no refresh, so session_info cannot tell that the
// platform is out of reach: the events list's network error says it (the profile answers with what
// is known locally), and the list is asked again quietly until the platform answers.
describe("the events list meets no platform", () => {
  const banner = () => screen.queryByText("Quorvane can’t be reached — you’re working offline.");

  it("shows the banner until the list answers, then loads everything again", async () => {
    let cut = true;
    const { qvx } = start({
      session_info: { value: photographer },
      current_user: {
        value: { name: "Your studio", plan: "Studio", total_events: 0, total_photos: 0, is_photographer: true },
      },
      list_events: () => {
        if (cut) throw "network error: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
        return [{ id: "e1", name: "Gala", is_uploadable: true }];
      },
    });
    await flush();
    expect(signedInFrame()).not.toBeNull();
    expect(banner()).not.toBeNull();
    await flush(3000); // two polls: the list asked once each, quietly, nothing else asked again
    expect(qvx.callsOf("list_events")).toHaveLength(3);
    expect(qvx.callsOf("current_user")).toHaveLength(1);
    expect(banner()).not.toBeNull();
    expect(probe.current).toMatchObject({
      eventsLoading: false,
      eventsError: expect.stringContaining("network error"),
    });
    cut = false;
    await flush(1500);
    expect(banner()).toBeNull();
    expect(qvx.callsOf("current_user")).toHaveLength(2);
    expect(probe.current).toMatchObject({ events: [{ id: "e1" }], eventsError: null });
    await flush(3000); // reached: no more asking
    expect(qvx.callsOf("list_events")).toHaveLength(5);
  });

  it("an answer that refuses is the platform's: no banner, nothing asked again", async () => {
    const { qvx } = start({
      session_info: { value: photographer },
      list_events: () => {
        throw 'backend 500: {"detail":"boom"}';
      },
    });
    await flush();
    expect(signedInFrame()).not.toBeNull();
    expect(banner()).toBeNull();
    await flush(3000);
    expect(qvx.callsOf("list_events")).toHaveLength(1);
  });
});

// The session revoked while uploads run: the upload meets it first ("auth://stale"), and the
// session check then finds nobody signed in, so the frame with its banner gives way to the sign-in
// screen. That screen says why it is back, and that the queue waits.
// The library's figures as the sidebar shows them follow uploads that land and events made or
// deleted, asked at most once every 5 s however often things change.
describe("the library's figures", () => {
  const figures = (media: number, events: number) => ({ photos: media, media, videos: 0, events, used_bytes: null, total_bytes: null });
  const landed = (completed: number) => ({
    events: [{ event_id: "e1", event_name: "Gala", completed, failed: 0, total: 98 }],
    jobs: [],
    in_flight: 1,
    speed_mbps: 3,
  });

  it("are asked again as uploads land and after the events change, not more than once every 5 s", async () => {
    const { qvx } = start({
      session_info: { value: photographer },
      storage_usage: [{ value: figures(57, 5) }, { value: figures(60, 5) }, { value: figures(98, 6) }],
      list_events: { value: [{ id: "e1", name: "Gala", is_uploadable: true }] },
    });
    await flush();
    expect(screen.getByText("57 media · 5 events")).toBeTruthy();
    expect(qvx.callsOf("storage_usage")).toHaveLength(1);

    // Uploads landing within 5 s of the first load: one load at the end of the spell.
    act(() => qvx.emit("upload://progress", landed(1)));
    await flush(1000);
    act(() => qvx.emit("upload://progress", landed(2)));
    await flush(3999);
    expect(qvx.callsOf("storage_usage")).toHaveLength(1);
    await flush(1);
    expect(qvx.callsOf("storage_usage")).toHaveLength(2);
    expect(screen.getByText("60 media · 5 events")).toBeTruthy();

    // A progress event with nothing new landed asks nothing; an event made asks once the spell is over.
    act(() => qvx.emit("upload://progress", landed(2)));
    await flush(6000);
    expect(qvx.callsOf("storage_usage")).toHaveLength(2);
    act(() => probe.current!.reloadEvents());
    await flush();
    expect(qvx.callsOf("storage_usage")).toHaveLength(3);
    expect(screen.getByText("98 media · 6 events")).toBeTruthy();
    expect(probe.current!.libraryVersion).toBe(2);
  });

  it("keep their rhythm when the computer's clock is set back", async () => {
    const { qvx } = start({
      session_info: { value: photographer },
      storage_usage: [{ value: figures(57, 5) }, { value: figures(60, 5) }],
    });
    await flush();
    vi.setSystemTime(Date.now() - 3_600_000); // the wall clock steps an hour back; time goes on
    await flush(6000);
    act(() => qvx.emit("upload://progress", landed(1)));
    await flush();
    expect(qvx.callsOf("storage_usage")).toHaveLength(2);
    expect(screen.getByText("60 media · 5 events")).toBeTruthy();
  });

  it("are not asked for a session that ended while the load waited", async () => {
    const { qvx } = start({
      session_info: [{ value: photographer }, { value: photographer }, { value: null }],
      storage_usage: { value: figures(57, 5) },
    });
    await flush();
    act(() => qvx.emit("upload://progress", landed(1)));
    await flush(1000);
    await flush(2500); // the poll finds the session gone
    expect(signInScreen()).not.toBeNull();
    await flush(10_000);
    expect(qvx.callsOf("storage_usage")).toHaveLength(1);
  });
});

describe("a session that ends by itself", () => {
  const waiting = [
    { id: "j1", event_id: "e1", event_name: "Gala", filename: "a.jpg", state: "done" },
    { id: "j2", event_id: "e1", event_name: "Gala", filename: "b.jpg", state: "pending" },
  ];
  // Told as a status, so that it is read out when the screen comes back.
  const ended = () => screen.queryAllByRole("status").find((el) => el.classList.contains("auth-ended"))?.textContent ?? null;

  it("during uploads: the sign-in screen says the session ended and the queue waits; a menu sign-out says nothing", async () => {
    let signedIn = true;
    const { qvx, user } = start({
      session_info: () => (signedIn ? photographer : null),
      upload_queue: { value: waiting },
      login_email: { value: photographer },
    });
    await flush();
    expect(signedInFrame()).not.toBeNull();
    act(() => qvx.emit("auth://stale", {}));
    signedIn = false; // the refused refresh forgot the session
    await flush(1500);
    expect(signInScreen()).not.toBeNull();
    expect(ended()).toBe("Session ended — sign in to resume uploads.");

    // Signed in again, and then out through the menu: nothing ended by itself this time.
    signedIn = true;
    await fillEmailSignIn(user);
    await user.click(screen.getByRole("button", { name: "Sign in" }));
    await flush();
    expect(signedInFrame()).not.toBeNull();
    await user.click(screen.getByRole("button", { name: /Quorvane/ }));
    await user.click(screen.getByRole("menuitem", { name: "Sign out" }));
    signedIn = false;
    await flush();
    expect(signInScreen()).not.toBeNull();
    expect(ended()).toBeNull();
  });

  it("with nothing waiting: the sign-in screen says only that the session ended", async () => {
    let signedIn = true;
    start({ session_info: () => (signedIn ? photographer : null), upload_queue: { value: [waiting[0]] } });
    await flush();
    signedIn = false;
    await flush(1500);
    expect(ended()).toBe("Session ended — please sign in again.");
  });
});

describe("the events list's failure on the Events screen", () => {
  const bodies = {
    plain: "Service Unavailable",
    "the platform's error object": '{"detail":{"code":"maintenance","message":"Down for maintenance"}}',
    "a detail text": '{"detail":"Down for maintenance"}',
  };
  it.each([500, 502, 503, 504].flatMap((status) => Object.entries(bodies).map(([kind, body]) => [status, kind, body])))(
    "a %s with %s shows the outage state",
    async (status, _kind, body) => {
      const { user } = start({ session_info: { value: photographer }, list_events: { error: `backend ${status}: ${body}` } });
      await flush();
      await user.click(screen.getByRole("button", { name: "Events" }));
      expect(screen.queryByText("Something went wrong")).toBeNull();
      expect(document.querySelector(".emptystate-unavail")?.textContent).toContain("Quorvane is briefly unavailable");
    },
  );

  it("any other failure shows the platform's own words", async () => {
    const { user } = start({
      session_info: { value: photographer },
      list_events: { error: 'backend 422: {"detail":{"code":"bad_filter","message":"That filter is not supported"}}' },
    });
    await flush();
    await user.click(screen.getByRole("button", { name: "Events" }));
    expect(screen.getByRole("alert").querySelector(".emptystate-msg")?.textContent).toBe("That filter is not supported");
  });
});

describe("the focus after sign-in and between screens", () => {
  const main = () => screen.getByRole("main");

  it("lands on the screen's main region after an e-mail sign-in and after each sidebar choice", async () => {
    const { user } = start({ session_info: { value: null }, login_email: { value: photographer } });
    await flush();
    await fillEmailSignIn(user);
    await user.keyboard("{Enter}");
    await flush();
    expect(signedInFrame()).not.toBeNull();
    expect(document.activeElement).toBe(main());
    expect(main().getAttribute("tabindex")).toBe("-1"); // reachable by script, not by Tab

    for (const entry of ["Events", "Upload", "Settings"]) {
      const button = screen.getByRole("button", { name: entry });
      button.focus();
      await user.keyboard("{Enter}");
      await flush();
      expect(document.activeElement, entry).toBe(main());
    }
  });
});

describe("signing out", () => {
  it("revokes the camera session before sign_out, then resets and shows the sign-in screen", async () => {
    const out = deferred();
    const { qvx, user } = start({ session_info: { value: photographer }, sign_out: out.handler });
    await flush();
    act(() => probe.current!.setCameraSession({ eventId: "e1", session_id: "cam-1" }));
    await user.click(screen.getByRole("button", { name: /Meera|Quorvane/ }));
    await user.click(screen.getByRole("menuitem", { name: "Sign out" }));
    expect(screen.getByRole("menuitem", { name: "Signing out…" })).toHaveProperty("disabled", true);
    await user.click(screen.getByRole("menuitem", { name: "Signing out…" })); // ignored while one runs
    expect(order(qvx, "camera_session_revoke", "sign_out")).toEqual(["camera_session_revoke", "sign_out"]);
    out.pending[0].resolve(null);
    await flush();
    expect(signInScreen()).not.toBeNull();
    expect(qvx.callsOf("stop_all_watches")).toHaveLength(0); // the folders go on watching for the next sign-in
    // The key was forgotten: the next answer, the same session, counts as a new sign-in.
    await flush(1500);
    expect(signedInFrame()).not.toBeNull();
    expect(qvx.callsOf("current_user")).toHaveLength(2);
  });

  it("a refused sign-out says so and allows another try; the account screen's way out is the same", async () => {
    const { qvx, user } = start({
      session_info: { value: photographer },
      sign_out: [{ error: "backend 502: gateway" }, { value: null }],
    });
    await flush();
    await user.click(screen.getByRole("button", { name: /Quorvane/ }));
    await user.click(screen.getByRole("menuitem", { name: "Sign out" }));
    await flush();
    expect(screen.getByText("Sign out failed: backend 502: gateway")).toBeTruthy();
    expect(signedInFrame()).not.toBeNull();
    let ok = false;
    await act(async () => {
      ok = await probe.current!.signOut();
    });
    expect(ok).toBe(true);
    expect(signInScreen()).not.toBeNull();
    expect(qvx.callsOf("stop_all_watches")).toHaveLength(0);
  });
});
