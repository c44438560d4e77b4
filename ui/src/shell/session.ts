// The frame's rules, free of React: who is signed in, what they may see, on whose behalf they act,
// and how the top bar names things.
import type { SessionInfo } from "../bridge/types";

// A session is known by role and user together: a change of either is a change of user.
export function sessionKey(session: SessionInfo | null | undefined): string | null {
  if (!session) return null;
  return `${session.role ?? ""}:${session.user_id ?? ""}`;
}

export function roleOf(session: SessionInfo | null | undefined): string {
  return typeof session?.role === "string" ? session.role.toLowerCase() : "";
}

export const isPhotographerRole = (role: string): boolean => role === "photographer" || role === "admin";

// ---- sidebar ----

export interface SidebarEntry {
  id: string;
  label: string;
  photographerOnly: boolean;
  crew: boolean;
  uploaders: boolean;
}

const entry = (id: string, label: string, photographerOnly = false, crew = false, uploaders = false): SidebarEntry => ({
  id,
  label,
  photographerOnly,
  crew,
  uploaders,
});

export const sidebarEntries: readonly SidebarEntry[] = [
  entry("dashboard", "Dashboard"),
  entry("events", "Events"),
  entry("upload", "Upload"),
  entry("camera", "Camera Connect", true, true, true),
  entry("lightroom", "Lightroom", true, true),
  entry("activity", "Activity"),
  entry("storage", "Storage"),
  entry("pro", "Pro Plans", true),
  entry("settings", "Settings"),
  entry("account", "Account"),
];

export interface Rights {
  isPhotographer: boolean;
  isCrew: boolean;
  canUpload: boolean;
}

export function canSeeSidebarEntry(e: SidebarEntry, rights: Rights): boolean {
  if (!e.photographerOnly || rights.isPhotographer || (e.crew && rights.isCrew)) return true;
  return e.uploaders && rights.canUpload;
}

export const canUploadSomewhere = (events: ReadonlyArray<{ is_uploadable?: boolean }>): boolean =>
  events.some((e) => e.is_uploadable === true);

// The top bar's title for a route that is not an event page.
export function routeTitle(name: string): string {
  const known = sidebarEntries.find((e) => e.id === name);
  if (known) return known.label;
  return name ? name[0].toUpperCase() + name.slice(1) : "";
}

// ---- studio crew ----

export interface ManagedPage {
  photographer_id: string | number;
  studio_name?: string | null;
  owner_name?: string | null;
  [key: string]: unknown;
}

export const pageId = (p: ManagedPage): string => String(p.photographer_id);

export function studioLabel(p: ManagedPage): string {
  const studio = typeof p.studio_name === "string" ? p.studio_name.trim() : "";
  if (studio) return studio;
  const owner = typeof p.owner_name === "string" ? p.owner_name.trim() : "";
  if (owner) return owner;
  return `Studio #${p.photographer_id}`;
}

// Whom the user acts for: a stored choice that still names one of their pages wins; otherwise a
// photographer acts as themself and crew for their first page.
export function deriveActingPhotographerId(
  pages: readonly ManagedPage[],
  isPhotographer: boolean,
  stored: unknown,
): string | null {
  if (pages.length === 0) return null;
  const wanted = typeof stored === "string" || typeof stored === "number" ? String(stored) : "";
  if (wanted && pages.some((p) => pageId(p) === wanted)) return wanted;
  return isPhotographer ? null : pageId(pages[0]);
}

export function findStudio(pages: readonly ManagedPage[], id: string | null): ManagedPage | null {
  if (id === null) return null;
  return pages.find((p) => pageId(p) === id) ?? null;
}

// ---- the account button ----

export function accountInitials(name: string | null | undefined): string {
  const trimmed = typeof name === "string" ? name.trim() : "";
  if (!trimmed) return "QV";
  const words = trimmed.split(/\s+/);
  const letters = words.length >= 2 ? [...words[0]][0] + [...words[1]][0] : [...trimmed].slice(0, 2).join("");
  return letters.toUpperCase();
}
