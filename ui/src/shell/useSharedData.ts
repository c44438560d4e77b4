// The data every screen shares, loaded afresh for each session. Each load belongs to the session
// it was asked for: an answer that arrives after the session changed is dropped, so the next user
// never sees the previous one's profile or events.
import { useCallback, useEffect, useRef, useState } from "react";
import { currentUser, listEvents, managedPages as fetchManagedPages, storageUsage, systemSettings } from "../bridge/commands";
import type { EventLite, ProfileDto, StorageUsage, SystemSettingsDto } from "../bridge/types";
import { errorText, isNetworkError } from "../lib/errors";
import { BUILTIN_COVER, type DefaultCover } from "./appData";
import type { ManagedPage } from "./session";
import { pictureUrl } from "../lib/pictures";

export interface SharedData {
  profile: ProfileDto | null;
  storage: StorageUsage | null;
  defaultCover: DefaultCover;
  galleryZipExportEnabled: boolean;
  managedPages: ManagedPage[];
  events: EventLite[];
  eventsLoading: boolean;
  eventsError: string | null;
  // Bumped each time the library's figures are asked again: screens that show counts of their
  // own ask for them again too.
  libraryVersion: number;
}

// The library's figures are asked again at most this often, however often it changes.
export const LIBRARY_EVERY_MS = 5000;

const EMPTY: SharedData = {
  profile: null,
  storage: null,
  defaultCover: BUILTIN_COVER,
  galleryZipExportEnabled: false,
  managedPages: [],
  events: [],
  eventsLoading: true,
  eventsError: null,
  libraryVersion: 0,
};

export function coverFromSettings(s: Partial<SystemSettingsDto> | null | undefined): DefaultCover {
  const url = pictureUrl(typeof s?.default_event_cover_url === "string" ? s.default_event_cover_url.trim() : "");
  if (!url) return BUILTIN_COVER;
  const focal = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0.5);
  return { url, fx: focal(s?.default_event_cover_focal_x), fy: focal(s?.default_event_cover_focal_y) };
}

// The last events list the platform gave, kept for a start that cannot reach it: with it the
// Upload screen still offers the photographer's events, so a card can be queued offline.
export const LAST_EVENTS_KEY = "quorvane.lastEvents";

function keepEvents(owner: string, events: EventLite[]) {
  try {
    window.localStorage.setItem(LAST_EVENTS_KEY, JSON.stringify({ owner, events }));
  } catch {
    // without storage there is simply nothing kept
  }
}

function keptEvents(owner: string): EventLite[] | null {
  try {
    const kept: unknown = JSON.parse(window.localStorage.getItem(LAST_EVENTS_KEY) ?? "null");
    if (!kept || typeof kept !== "object") return null;
    const { owner: whose, events } = kept as { owner?: unknown; events?: unknown };
    return whose === owner && Array.isArray(events) ? (events as EventLite[]) : null;
  } catch {
    return null;
  }
}

function pagesOf(reply: unknown): ManagedPage[] {
  const items = (reply as { items?: unknown } | null)?.items;
  return Array.isArray(items) ? (items.filter((p) => p && typeof p === "object") as ManagedPage[]) : [];
}

export function useSharedData() {
  const [data, setData] = useState<SharedData>(EMPTY);
  // The session generation: bumped whenever the session changes or ends.
  const generation = useRef(0);
  // The events load whose answer may still land, and the one whose end ends `eventsLoading`.
  const eventsAsked = useRef(0);
  const eventsOwner = useRef(0);
  // Whose data is loaded (the session's key), for the events kept between runs.
  const owner = useRef<string | null>(null);

  const patch = (gen: number, part: Partial<SharedData>) => {
    if (gen === generation.current) setData((d) => ({ ...d, ...part }));
  };

  // Whether the last events list asked for reached no platform at all ("network error: …"): a start
  // within the kept access token's life sends no refresh, so only the loads can tell that the
  // platform is out of reach. The events list says it truly (the profile and the figures answer
  // with what is known locally); any answer, a refusal included, says the platform is there.
  const [cut, setCut] = useState(false);
  const heard = (gen: number, asked: number, e?: unknown) => {
    if (gen === generation.current && asked === eventsAsked.current) setCut(e !== undefined && isNetworkError(e));
  };

  const loadEvents = useCallback(() => {
    const gen = generation.current;
    const asked = ++eventsAsked.current;
    eventsOwner.current = asked;
    setData((d) => ({ ...d, eventsLoading: true, eventsError: null }));
    const land = (part: Partial<SharedData>) => {
      const current = gen === generation.current && asked === eventsAsked.current;
      // A superseded load drops its answer; if no newer load runs, its end still ends the busy state.
      if (asked !== eventsOwner.current) return;
      setData((d) => ({ ...d, ...(current ? part : {}), eventsLoading: false }));
    };
    const whose = owner.current;
    listEvents().then(
      (events) => {
        heard(gen, asked);
        const list = Array.isArray(events) ? events : [];
        if (whose !== null && gen === generation.current) keepEvents(whose, list);
        land({ events: list });
      },
      (e) => {
        heard(gen, asked, e);
        const kept = whose === null ? null : keptEvents(whose);
        land(kept ? { events: kept, eventsError: errorText(e) } : { eventsError: errorText(e) });
      },
    );
  }, []);

  // On the monotonic clock: a wall clock set back would hold the figures for that long.
  const storageAsked = useRef(-Infinity);
  const loadStorage = useCallback((gen: number) => {
    storageAsked.current = performance.now();
    storageUsage().then(
      (storage) => patch(gen, { storage: storage ?? null }),
      () => {},
    );
  }, []);

  // After uploads land, deletes and restores, and events made or deleted: the figures are asked
  // again at once, or at the end of the spell when they were asked less than LIBRARY_EVERY_MS ago.
  const libraryTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const libraryChanged = useCallback(() => {
    if (libraryTimer.current !== undefined) return;
    const run = () => {
      libraryTimer.current = undefined;
      const gen = generation.current;
      loadStorage(gen);
      if (gen === generation.current) setData((d) => ({ ...d, libraryVersion: d.libraryVersion + 1 }));
    };
    const wait = storageAsked.current + LIBRARY_EVERY_MS - performance.now();
    if (wait > 0) libraryTimer.current = setTimeout(run, wait);
    else run();
  }, [loadStorage]);
  const stopLibraryTimer = () => {
    clearTimeout(libraryTimer.current);
    libraryTimer.current = undefined;
  };
  useEffect(() => stopLibraryTimer, []);

  // Starts every load for a new session at once, in the documented order.
  const loadAll = useCallback((whose: string | null = null) => {
    owner.current = whose;
    const gen = ++generation.current;
    currentUser().then(
      (profile) => patch(gen, { profile: profile ?? null }),
      () => patch(gen, { profile: null }),
    );
    loadStorage(gen);
    systemSettings().then(
      (s) => patch(gen, { defaultCover: coverFromSettings(s), galleryZipExportEnabled: s?.gallery_zip_export_enabled === true }),
      () => patch(gen, { defaultCover: BUILTIN_COVER, galleryZipExportEnabled: false }),
    );
    fetchManagedPages().then(
      (reply) => patch(gen, { managedPages: pagesOf(reply) }),
      () => patch(gen, { managedPages: [] }),
    );
    loadEvents();
  }, [loadEvents, loadStorage]);

  // While the events list reaches no platform, it is asked again quietly (one at a time, the
  // screens keeping what they show); once the platform answers, everything is loaded again.
  const asking = useRef(false);
  const askAgain = useCallback(() => {
    if (asking.current) return;
    asking.current = true;
    const gen = generation.current;
    const settle = (e?: unknown) => {
      asking.current = false;
      if (gen === generation.current && !(e !== undefined && isNetworkError(e))) loadAll(owner.current);
    };
    listEvents().then(
      () => settle(),
      (e) => settle(e ?? ""),
    );
  }, [loadAll]);

  // Forgets everything of the session that ended; answers still on their way are dropped. After a
  // sign-out the events kept between runs go too.
  const clear = useCallback((signedOut = false) => {
    generation.current++;
    eventsAsked.current++;
    owner.current = null;
    if (signedOut) {
      try {
        window.localStorage.removeItem(LAST_EVENTS_KEY);
      } catch {
        // nothing was kept
      }
    }
    stopLibraryTimer();
    setCut(false);
    setData((d) => ({ ...EMPTY, eventsLoading: d.eventsLoading }));
  }, []);

  return { data, cut, askAgain, loadAll, reloadEvents: loadEvents, libraryChanged, clear };
}
