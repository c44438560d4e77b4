// The event page's tabs, who sees which, and the guard that moves a user off a tab their rights
// no longer allow.
import { mediaCounts } from "../../lib/format";

export type EventTabId =
  | "photos"
  | "albums"
  | "people"
  | "selections"
  | "editors"
  | "participants"
  | "deleted"
  | "insights"
  | "cull"
  | "design";

export interface EventRights {
  canManage: boolean;
  canDelete: boolean;
}

type Need = "any" | "manage" | "delete";

export const EVENT_TABS: ReadonlyArray<{ id: EventTabId; label: string; need: Need }> = [
  { id: "photos", label: "Media", need: "any" },
  { id: "albums", label: "Albums", need: "any" },
  { id: "people", label: "People", need: "any" },
  { id: "selections", label: "Selections", need: "delete" },
  { id: "editors", label: "Crew", need: "manage" },
  { id: "participants", label: "Guests", need: "manage" },
  { id: "deleted", label: "Deleted", need: "manage" },
  { id: "insights", label: "Insights", need: "any" },
  { id: "cull", label: "Review & cull", need: "manage" },
  { id: "design", label: "Design", need: "manage" },
];

const allowed = (need: Need, r: EventRights) => need === "any" || (need === "manage" ? r.canManage : r.canDelete);

export function mayOpen(tab: string, r: EventRights): boolean {
  const t = EVENT_TABS.find((x) => x.id === tab);
  return t !== undefined && allowed(t.need, r);
}

// A tab the rights do not allow, or one that does not exist, becomes the gallery.
export const guardTab = (tab: string, r: EventRights): EventTabId => (mayOpen(tab, r) ? (tab as EventTabId) : "photos");

export interface TabCount {
  id: EventTabId;
  label: string;
  count?: number | null;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

// The tab row: only the tabs the user may see, the media total once the counters are known and the
// number of faces when the platform gives one.
export function visibleTabs(r: EventRights, stats: unknown): TabCount[] {
  const s = (typeof stats === "object" && stats !== null ? stats : null) as Record<string, unknown> | null;
  return EVENT_TABS.filter((t) => allowed(t.need, r)).map((t) => {
    if (t.id === "photos" && s) return { id: t.id, label: t.label, count: mediaCounts(s).total };
    if (t.id === "people" && s && num(s.unique_faces) !== undefined) return { id: t.id, label: t.label, count: num(s.unique_faces) };
    return { id: t.id, label: t.label };
  });
}
