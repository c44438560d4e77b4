// The page's frame: asks the native side who is signed in (at start and 1.5 s after each answer),
// shows the sign-in screen or the signed-in frame, loads what every screen shares and publishes it
// with the page-wide background state.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { contentHide, googleDesktopAvailable, sessionInfo, signOut as signOutCommand } from "../bridge/commands";
import type { SessionInfo } from "../bridge/types";
import { usePoll } from "../hooks/usePoll";
import { errorText } from "../lib/errors";
import { getPref, setPref } from "../lib/prefs";
import { SignInScreen } from "../screens/signIn/SignInScreen";
import { AppDataProvider, type AppData } from "./appData";
import { Frame } from "./Frame";
import {
  canUploadSomewhere,
  deriveActingPhotographerId,
  findStudio,
  isPhotographerRole,
  roleOf,
  sessionKey,
} from "./session";
import { useToast } from "./toast";
import { useBackground } from "./useBackground";
import { useSharedData } from "./useSharedData";
import { useUploadInsights } from "./useUploadInsights";

export const SESSION_POLL_MS = 1500;

// The key of the last session seen; FORGOTTEN makes the next answer count as new whatever it is.
const FORGOTTEN = Symbol("forgotten");
type StoredKey = string | null | typeof FORGOTTEN;

const hide = () => {
  contentHide().catch(() => {});
};

export function AppShell() {
  const { notify } = useToast();
  const insights = useUploadInsights();
  const bg = useBackground(insights, notify);
  const shared = useSharedData();
  const { loadAll, askAgain, clear, reloadEvents: loadEvents, libraryChanged } = shared;
  // Events made or deleted change the library's figures too.
  const reloadEvents = useCallback(() => {
    loadEvents();
    libraryChanged();
  }, [loadEvents, libraryChanged]);

  const [session, setSession] = useState<SessionInfo | null>(null);
  const [signedIn, setSignedIn] = useState(false);
  const [googleAvailable, setGoogleAvailable] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  // The session ended by itself (the poll found it gone), not through "Sign out": the sign-in
  // screen says so.
  const [sessionLost, setSessionLost] = useState(false);
  // The session stands while the platform cannot be reached (session_info says so at each answer).
  const [unreachable, setUnreachable] = useState(false);
  const unreachableRef = useRef(false);

  const keyRef = useRef<StoredKey>(FORGOTTEN);
  const sessionRef = useRef<SessionInfo | null>(null);
  const signedInRef = useRef(false);
  const signingOutRef = useRef(false);
  // Bumped whenever the page itself learns of a new session or ends one: a poll answer asked
  // before that is older than what the page knows and is dropped.
  const epoch = useRef(0);
  // The resume notice runs for the first session after start and after each menu sign-out.
  const resumePending = useRef(true);
  const drafts = useRef(new Map<string, unknown>());
  const filters = useRef(new Map<string, unknown>());

  const bgRef = useRef(bg);
  bgRef.current = bg;

  // The user whose folders the native side watches: a sign-out or a lost session leaves them
  // watching, and only a sign-in by somebody else stops them.
  const watchOwner = useRef<string | null>(null);

  const forgetPeriod = useCallback(
    (afterSignOut: boolean, keepWatches = false) => {
      clear(afterSignOut);
      drafts.current.clear();
      filters.current.clear();
      return bgRef.current.reset(afterSignOut, keepWatches);
    },
    [clear],
  );

  const adopt = useCallback(
    (s: SessionInfo) => {
      const previous = sessionRef.current;
      let ready: Promise<unknown> = Promise.resolve();
      if (!signedInRef.current) {
        signedInRef.current = true;
        setSignedIn(true);
        setSessionLost(false);
        hide();
        // The folders kept watching since the sign-out were another user's.
        if (watchOwner.current !== null && watchOwner.current !== s.user_id) ready = bgRef.current.reset(false);
      } else if (previous && previous.user_id !== s.user_id) {
        // Another user took over without a sign-out in between: nothing of the first one's
        // period carries over.
        ready = forgetPeriod(false);
      }
      watchOwner.current = s.user_id;
      sessionRef.current = s;
      setSession(s);
      loadAll(sessionKey(s));
      if (resumePending.current) {
        resumePending.current = false;
        bgRef.current.sessionKnown();
      }
      void ready.then(() => bgRef.current.adoptWatches());
    },
    [forgetPeriod, loadAll],
  );

  const lose = useCallback(() => {
    sessionRef.current = null;
    setSession(null);
    if (!signedInRef.current) return;
    signedInRef.current = false;
    setSignedIn(false);
    setSessionLost(true);
    void forgetPeriod(false, true);
    hide();
  }, [forgetPeriod]);

  usePoll(async (run) => {
    const asked = epoch.current;
    let s: SessionInfo | null;
    try {
      s = (await sessionInfo()) ?? null;
    } catch {
      return;
    }
    if (!run.isCurrent() || asked !== epoch.current) return;
    const cut = s?.platform_unreachable === true;
    const back = unreachableRef.current && !cut;
    unreachableRef.current = cut;
    setUnreachable(cut);
    const key = sessionKey(s);
    if (key === keyRef.current) {
      // What failed to load while the platform was out of reach is asked again once it answers.
      if (back && s) loadAll(key);
      // A session within its token's life needs no refresh, so only the loads meet the network.
      else if (!cut && s && shared.cut) askAgain();
      return;
    }
    keyRef.current = key;
    if (s) adopt(s);
    else lose();
  }, SESSION_POLL_MS);

  useEffect(() => {
    let live = true;
    googleDesktopAvailable().then(
      (v) => live && setGoogleAvailable(v === true),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const onSignedIn = useCallback(
    (s: SessionInfo) => {
      epoch.current++;
      const key = sessionKey(s);
      if (key === keyRef.current && signedInRef.current) return;
      keyRef.current = key;
      adopt(s);
    },
    [adopt],
  );

  const signOut = useCallback(async () => {
    if (signingOutRef.current) return false;
    signingOutRef.current = true;
    setSigningOut(true);
    try {
      // The revoke needs the session's token, so it goes first.
      await bgRef.current.revokeCameraSession();
      await signOutCommand();
    } catch (e) {
      notify("error", "Sign out failed: " + errorText(e));
      return false;
    } finally {
      signingOutRef.current = false;
      setSigningOut(false);
    }
    epoch.current++;
    keyRef.current = FORGOTTEN;
    resumePending.current = true;
    sessionRef.current = null;
    setSession(null);
    signedInRef.current = false;
    setSignedIn(false);
    void forgetPeriod(true, true);
    return true;
  }, [forgetPeriod, notify]);

  // ---- whom the user acts for ----

  const role = roleOf(session);
  const isPhotographer = isPhotographerRole(role);
  const pages = shared.data.managedPages;
  const [actingId, setActingId] = useState<string | null>(null);
  const pagesRef = useRef(pages);
  pagesRef.current = pages;

  const storeActing = (id: string | null) => {
    if (pagesRef.current.length > 0) setPref("actingPhotographerId", id ?? "");
  };
  useEffect(() => {
    const id = deriveActingPhotographerId(pages, isPhotographer, getPref("actingPhotographerId"));
    setActingId(id);
    storeActing(id);
  }, [pages, isPhotographer]);
  const setActingPhotographerId = useCallback((id: string | null) => {
    setActingId(id);
    storeActing(id);
  }, []);

  // Uploads that landed change the library's figures.
  const landed = insights.totalCompleted;
  const landedSeen = useRef(landed);
  useEffect(() => {
    const before = landedSeen.current;
    landedSeen.current = landed;
    if (landed > before && signedInRef.current) libraryChanged();
  }, [landed, libraryChanged]);

  const { data } = shared;
  const value = useMemo<AppData>(
    () => ({
      profile: data.profile,
      role,
      isPhotographer,
      managedPages: data.managedPages,
      isCrew: data.managedPages.length > 0,
      canUpload: canUploadSomewhere(data.events),
      actingPhotographerId: actingId,
      actingStudio: findStudio(data.managedPages, actingId),
      setActingPhotographerId,
      events: data.events,
      eventsLoading: data.eventsLoading,
      eventsError: data.eventsError,
      reloadEvents,
      storage: data.storage,
      libraryChanged,
      libraryVersion: data.libraryVersion,
      defaultCover: data.defaultCover,
      galleryZipExportEnabled: data.galleryZipExportEnabled,
      insights,
      watches: bg.watches,
      startFolderWatch: bg.startFolderWatch,
      stopFolderWatch: bg.stopFolderWatch,
      resumedCount: bg.resumedCount,
      cameraSession: bg.cameraSession,
      cameraStatus: bg.cameraStatus,
      setCameraSession: bg.setCameraSession,
      revokeCameraSession: bg.revokeCameraSession,
      getCullDraft: (k) => drafts.current.get(k),
      setCullDraft: (k, v) => void drafts.current.set(k, v),
      getGalleryFilters: (k) => filters.current.get(k),
      setGalleryFilters: (k, v) => void filters.current.set(k, v),
      signOut,
      signingOut,
    }),
    [data, role, isPhotographer, actingId, setActingPhotographerId, reloadEvents, libraryChanged, insights, bg, signOut, signingOut],
  );

  if (!signedIn || !session) {
    // Jobs left waiting for a session: those the lost session sent back ("auth://stale") and any
    // other unfinished ones, which resume once signed in again.
    const waiting = bg.staleShown || insights.uploadingEvents > 0;
    const ended = sessionLost ? (waiting ? "queue-waits" : "plain") : null;
    return <SignInScreen onSignedIn={onSignedIn} googleAvailable={googleAvailable} sessionEnded={ended} />;
  }
  return (
    <AppDataProvider value={value}>
      <Frame key={session.user_id} staleShown={bg.staleShown} unreachable={unreachable || shared.cut} />
    </AppDataProvider>
  );
}
