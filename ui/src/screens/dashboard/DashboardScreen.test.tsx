import { act, configure, screen, waitFor, within } from "@testing-library/react";
import { getPref, setPref } from "../../lib/prefs";
import { uploadHandoff } from "../../lib/uploadHandoff";
import { EMPTY_PROGRESS, deriveInsights } from "../../shell/insights";
import { LIBRARY_EVERY_MS } from "../../shell/useSharedData";
import { NavProvider, useNav } from "../../shell/nav";
import { renderScreen, SCREEN_TEST_MS } from "../screenHarness";
import { EventsScreen } from "../events/EventsScreen";
import { DashboardScreen, greeting, quickTarget } from "./DashboardScreen";
import { EventCard } from "./EventCard";
import { EventTiles } from "./EventTiles";
import { cardMeta, eventStatsCache, monogram } from "./eventCard";
import { BUILTIN_COVER } from "../../shell/appData";

vi.setConfig({ testTimeout: SCREEN_TEST_MS });
// A loaded machine can take seconds for a chain of answers; the wait is for a state, not a time.
configure({ asyncUtilTimeout: 10_000 });

let route: unknown;
function RouteProbe() {
  route = useNav().route;
  return null;
}
const withNav = (ui: React.ReactElement) => (
  <NavProvider>
    <RouteProbe />
    {ui}
  </NavProvider>
);
const toasts = () => [...document.querySelectorAll(".toast-msg")].map((t) => t.textContent);

// Intersection observers the test fires by hand.
const observed: Array<{ el: Element; cb: IntersectionObserverCallback; io: IntersectionObserver }> = [];
class FakeObserver {
  constructor(private cb: IntersectionObserverCallback) {}
  observe(el: Element) {
    observed.push({ el, cb: this.cb, io: this as unknown as IntersectionObserver });
  }
  disconnect() {
    for (let i = observed.length - 1; i >= 0; i--) if (observed[i].io === (this as unknown)) observed.splice(i, 1);
  }
  unobserve() {}
  takeRecords() {
    return [];
  }
}
const showAll = () =>
  act(() => {
    for (const o of [...observed]) o.cb([{ isIntersecting: true, target: o.el } as IntersectionObserverEntry], o.io);
  });

beforeEach(() => {
  vi.stubGlobal("IntersectionObserver", FakeObserver);
});
afterEach(() => {
  vi.unstubAllGlobals();
  observed.length = 0;
  eventStatsCache.clear();
  uploadHandoff.take();
  localStorage.clear();
});

describe("tile text and choices", () => {
  const counts = (photos: number, videos: number, total = photos + videos) => ({ photos, videos, total });
  it.each([
    ["counts", counts(7, 3, 10), undefined, "7 photos · 3 videos", undefined],
    ["one of each", counts(1, 1), undefined, "1 photo · 1 video", undefined],
    ["only a total", counts(0, 0, 5), undefined, "5 media", undefined],
    ["zero counts keep the date", counts(0, 0, 0), undefined, "20 Jun 2026", undefined],
    ["uploading", counts(7, 3), { pct: 40, active: true, completed: 4, total: 10 }, "Uploading… 40%", "uploading"],
    ["done without counts", undefined, { pct: 100, active: false, completed: 12, total: 12 }, "Uploaded 12/12", "done"],
    ["done with counts", counts(1200, 0), { pct: 100, active: false, completed: 12, total: 12 }, "1,200 photos", "done"],
  ])("%s", (_t, c, live, text, tone) => {
    expect(cardMeta({ date: "2026-06-20" }, c, live)).toEqual({ text, tone });
  });
  it("says Ready without counts or date, and draws a monogram", () => {
    expect(cardMeta({}, undefined, undefined).text).toBe("Ready");
    expect([monogram("  élan"), monogram("   ")]).toEqual(["É", "•"]);
    expect([greeting("Meera  Kapoor"), greeting(" "), greeting(null), greeting("Your studio"), greeting("Your events")]).toEqual([
      "Welcome back, Meera",
      "Welcome back, there",
      "Welcome back, there",
      "Welcome back, there",
      "Welcome back, there",
    ]);
  });
  it("keeps, then prefers, then takes the first uploadable target", () => {
    const evs = [
      { id: "a", name: "A", is_uploadable: true },
      { id: "b", name: "B", is_uploadable: true },
    ];
    expect(quickTarget(evs, "b", "a")).toBe("b");
    expect(quickTarget(evs, "", "b")).toBe("b");
    expect(quickTarget(evs, "gone", "also-gone")).toBe("a");
    expect(quickTarget([], "x", "a")).toBe("x");
  });
});

describe("event tiles", () => {
  it("ask for counts once in view, again when the uploading count changes, and keep them for the page", async () => {
    const { qvx, update } = renderScreen(
      <EventCard event={{ id: "e1", name: "Gala", date: "2026-01-10", is_uploadable: true }} refreshKey={0} defaultCover={BUILTIN_COVER} onOpen={() => {}} />,
      { script: { answers: { event_stats: [{ value: { total_media: 10, total_photos: 7 } }, { error: "backend 500: x" }, { value: { total_photos: 9 } }] } } },
    );
    expect(qvx.callsOf("event_stats")).toHaveLength(0);
    expect(screen.getByText("10 Jan 2026")).toBeTruthy();
    showAll();
    await waitFor(() => expect(screen.getByText("7 photos · 3 videos")).toBeTruthy());
    const card = (key: number) => (
      <EventCard event={{ id: "e1", name: "Gala", date: "2026-01-10", is_uploadable: true }} refreshKey={key} defaultCover={BUILTIN_COVER} onOpen={() => {}} />
    );
    update({}, card(0));
    expect(qvx.callsOf("event_stats")).toHaveLength(1);
    // A failure keeps what is shown.
    update({}, card(1));
    await waitFor(() => expect(qvx.callsOf("event_stats")).toHaveLength(2));
    expect(screen.getByText("7 photos · 3 videos")).toBeTruthy();
    update({}, card(2));
    await waitFor(() => expect(screen.getByText("9 photos")).toBeTruthy());
    expect(eventStatsCache.get("e1")).toEqual({ photos: 9, videos: 0, total: 9 });
  });

  it("ask again at most once per library period while the uploading count flickers", async () => {
    vi.useFakeTimers();
    const events = [
      { id: "e1", name: "Gala", is_uploadable: true },
      { id: "e2", name: "Brunch", is_uploadable: true },
    ];
    const uploading = (active: boolean) => ({
      insights: deriveInsights({ ...EMPTY_PROGRESS, events: [{ event_id: "e1", event_name: "Gala", completed: active ? 0 : 1, failed: 0, total: 1 }] }, () => {}),
    });
    const tiles = <EventTiles events={events} className="dash-events" />;
    const { qvx, update } = renderScreen(withNav(tiles), { data: uploading(false), fakeTimers: true });
    showAll();
    const asked = () => qvx.callsOf("event_stats").length;
    await waitFor(() => expect(asked()).toBe(2));
    // A watch fed a photo every second or so: up, down, up within the period.
    update(uploading(true));
    expect(asked()).toBe(4);
    act(() => void vi.advanceTimersByTime(1000));
    update(uploading(false));
    act(() => void vi.advanceTimersByTime(1000));
    update(uploading(true));
    expect(asked()).toBe(4);
    act(() => void vi.advanceTimersByTime(LIBRARY_EVERY_MS));
    expect(asked()).toBe(6);
    act(() => void vi.advanceTimersByTime(LIBRARY_EVERY_MS * 3));
    expect(asked()).toBe(6);
    // A cloud import landed media: the library changed, and the tiles ask again.
    update({ ...uploading(true), libraryVersion: 1 });
    expect(asked()).toBe(8);
  });

  it("fall back from the cover to the default cover to the monogram", async () => {
    renderScreen(
      <EventCard event={{ id: "e2", name: "reunion", cover_url: "https://cdn.test/c.jpg", is_uploadable: true }} refreshKey={0} defaultCover={{ url: "/Sunset.png", fx: 0.7195, fy: 0.6988 }} onOpen={() => {}} />,
    );
    const img = () => document.querySelector(".evc-img") as HTMLImageElement | null;
    expect(img()!.getAttribute("src")).toBe("https://cdn.test/c.jpg");
    act(() => void img()!.dispatchEvent(new Event("error")));
    expect(img()!.getAttribute("src")).toBe("/Sunset.png");
    expect(img()!.style.objectPosition).toBe("72% 70%");
    act(() => void img()!.dispatchEvent(new Event("error")));
    expect(img()).toBeNull();
    expect(screen.getByText("R")).toBeTruthy();
  });
});

describe("dashboard", () => {
  it("hands a drop to the Upload screen with the target event", async () => {
    setPref("defaultEventId", "ev-gala");
    const { qvx } = renderScreen(withNav(<DashboardScreen />));
    await waitFor(() => expect(screen.getByText("Drop onto “Winter gala”")).toBeTruthy());
    act(() => qvx.dragEnter(["/media/card"]));
    expect(document.querySelector(".dash-drop")!.classList.contains("drag")).toBe(true);
    act(() => qvx.drop(["/media/card"]));
    expect(route).toEqual({ name: "upload", eventId: "ev-gala" });
    expect(uploadHandoff.take()).toEqual({ eventId: "ev-gala", paths: ["/media/card"] });
  });

  it("passes over a preferred event that is no longer uploadable", async () => {
    setPref("defaultEventId", "ev-guest");
    renderScreen(withNav(<DashboardScreen />));
    await waitFor(() => expect((screen.getByLabelText("Quick upload target event") as HTMLSelectElement).value).toBe("ev-wedding"));
  });

  it("offers nothing to upload to without an uploadable event", async () => {
    const { qvx } = renderScreen(withNav(<DashboardScreen />), {
      data: { events: [{ id: "g", name: "Guest", is_uploadable: false }] },
    });
    expect(screen.getByText("No event to upload to")).toBeTruthy();
    expect(screen.getByText("You need an event you own or edit to upload.")).toBeTruthy();
    const zone = document.querySelector(".dash-drop") as HTMLElement;
    expect(zone.tabIndex).toBe(-1);
    expect(zone.classList.contains("disabled")).toBe(true);
    const select = screen.getByLabelText("Quick upload target event") as HTMLSelectElement;
    expect([select.disabled, select.options[0].text]).toEqual([true, "No upload access"]);
    expect(screen.getByRole("button", { name: "Choose folder" })).toHaveProperty("disabled", true);
    act(() => qvx.drop(["/media/card"]));
    expect(toasts()).toContain("Pick a target event first.");
    expect(route).toEqual({ name: "dashboard" });
  });

  it("hands a picked folder over and reports a failing dialog", async () => {
    const { qvx, user } = renderScreen(withNav(<DashboardScreen />), {
      script: { answers: { "plugin:dialog|open": [{ error: "portal gone" }, { value: "/media/one" }] } },
    });
    await user.click(screen.getByRole("button", { name: "Choose folder" }));
    await waitFor(() => expect(toasts()).toContain("Couldn't open folder: portal gone"));
    await user.click(screen.getByRole("button", { name: "Choose folder" }));
    await waitFor(() => expect(route).toEqual({ name: "upload", eventId: "ev-wedding" }));
    expect(uploadHandoff.take()!.paths).toEqual(["/media/one"]);
    expect(qvx.lastArgs("plugin:dialog|open")).toEqual({ options: { directory: true, multiple: true } });
  });

  it("shows the figures from storage and the upload insights", () => {
    const progress = { events: [{ event_id: "ev-gala", event_name: "Winter gala", completed: 3, failed: 0, total: 8 }], jobs: [], in_flight: 2, speed_mbps: 3.5 };
    renderScreen(withNav(<DashboardScreen />), {
      data: { storage: { photos: 0, media: 0, videos: 0, events: 3, used_bytes: null, total_bytes: null }, insights: deriveInsights(progress, () => {}) },
    });
    const card = (label: string) => screen.getByText(label).closest(".statcard") as HTMLElement;
    expect(card("Total uploaded").textContent).toContain("3");
    expect(card("Total uploaded").textContent).toContain("This session");
    expect(card("Uploading now").textContent).toContain("Keeps going in the background");
    expect(card("Events").textContent).toContain("Your galleries");
    expect(screen.getByText("Welcome back, Golden")).toBeTruthy();
    expect(screen.getByText("Uploading… 38%")).toBeTruthy();
  });

  it.each([
    ["sign_in", "Waiting for a sign-in to the network"],
    ["unreachable", "Waiting for the network"],
  ] as const)("says under “Uploading now” that uploads wait (%s)", (wait, hint) => {
    const progress = { events: [], jobs: [], in_flight: 0, speed_mbps: 0, network_wait: wait };
    renderScreen(withNav(<DashboardScreen />), { data: { insights: deriveInsights(progress, () => {}) } });
    const card = screen.getByText("Uploading now").closest(".statcard") as HTMLElement;
    expect(card.textContent).toContain(hint);
    expect(card.textContent).not.toContain("Survives sleep & restart");
  });
});

describe("dashboard figures", () => {
  it("gives this session's average speed, also once uploads stopped, and names RAW among what it takes", () => {
    const idle = { events: [], jobs: [], in_flight: 0, speed_mbps: 0 };
    renderScreen(withNav(<DashboardScreen />), { data: { insights: deriveInsights(idle, () => {}, 6) } });
    const card = screen.getByText("Avg speed").closest(".statcard") as HTMLElement;
    expect(card.textContent).toContain("6.0 MB/s");
    expect(card.textContent).toContain("This session");
    expect(screen.getByText("JPG · PNG · MP4 · MOV · RAW — you'll review the count & size before uploading")).toBeTruthy();
  });
});

describe("events list", () => {
  it("filters by name, remembers the search and shows every event for blanks", async () => {
    localStorage.setItem("quorvane.prefs", JSON.stringify({ eventsQuery: "gala" }));
    const { user } = renderScreen(withNav(<EventsScreen />));
    expect([...document.querySelectorAll(".evc-name")].map((n) => n.textContent)).toEqual(["Winter gala"]);
    expect(screen.getByText("3 events — open one to view its gallery, people, and insights.")).toBeTruthy();
    const box = screen.getByPlaceholderText("Search events…");
    await user.clear(box);
    await user.type(box, "   ");
    expect(document.querySelectorAll(".evc")).toHaveLength(3);
    expect(getPref("eventsQuery")).toBe("   ");
    await user.type(box, "zzz");
    expect(screen.getByText("No matching events")).toBeTruthy();
  });

  it("says so with no events at all, and retries a failed load", async () => {
    setPref("eventsQuery", " ");
    const reloadEvents = vi.fn();
    const first = renderScreen(withNav(<EventsScreen />), { data: { events: [] } });
    expect(screen.getByText("No matching events")).toBeTruthy();
    first.unmount();
    setPref("eventsQuery", "");
    const second = renderScreen(withNav(<EventsScreen />), { data: { events: [] } });
    expect(screen.getByText("No events yet")).toBeTruthy();
    second.unmount();
    const { user } = renderScreen(withNav(<EventsScreen />), { data: { events: [], eventsError: "backend 403: forbidden", reloadEvents } });
    await user.click(screen.getByRole("button", { name: /try again|retry/i }));
    expect(reloadEvents).toHaveBeenCalled();
  });

  it("creates an event, reloads the list and opens the new event", async () => {
    const reloadEvents = vi.fn();
    const { user, qvx } = renderScreen(withNav(<EventsScreen />), {
      data: { reloadEvents },
      script: { answers: { create_event: { value: { event_id: "ev-new", name: "Studio open day" } } } },
    });
    await user.click(screen.getByRole("button", { name: "Create event" }));
    const dialog = await screen.findByRole("dialog");
    await user.type(within(dialog).getByLabelText("Event name"), "Studio open day");
    await user.click(within(dialog).getByRole("button", { name: "Create event" }));
    await waitFor(() => expect(route).toEqual({ name: "event", eventId: "ev-new", eventName: "Studio open day" }));
    expect(reloadEvents).toHaveBeenCalled();
    expect(qvx.lastArgs("create_event")).toMatchObject({ payload: { name: "Studio open day" } });
  });

  it("opens an event", async () => {
    const { user } = renderScreen(withNav(<EventsScreen />));
    await user.click(screen.getByText("Harbour wedding"));
    expect(route).toEqual({ name: "event", eventId: "ev-wedding", eventName: "Harbour wedding" });
  });
});
