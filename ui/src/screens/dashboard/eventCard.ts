// What an event tile says and shows: its counts, its live upload progress and its cover.
import type { EventLite } from "../../bridge/types";
import { formatCount, formatDate, type MediaCounts } from "../../lib/format";
import type { EventFigures } from "../../shell/insights";

// Counts of the events seen, for the page's life, so a tile shown again starts with numbers.
export const eventStatsCache = new Map<string, MediaCounts>();

export type MetaTone = "uploading" | "done" | undefined;

function countsText(c: MediaCounts): string {
  const parts: string[] = [];
  if (c.photos > 0) parts.push(`${formatCount(c.photos)} ${c.photos === 1 ? "photo" : "photos"}`);
  if (c.videos > 0) parts.push(`${formatCount(c.videos)} ${c.videos === 1 ? "video" : "videos"}`);
  return parts.length > 0 ? parts.join(" · ") : `${formatCount(c.total)} media`;
}

export function cardMeta(
  event: Pick<EventLite, "date">,
  counts: MediaCounts | undefined,
  live: EventFigures | undefined,
): { text: string; tone: MetaTone } {
  const known = counts && counts.total > 0 ? counts : undefined;
  if (live?.active) return { text: `Uploading… ${live.pct}%`, tone: "uploading" };
  if (live) return { text: known ? countsText(known) : `Uploaded ${live.completed}/${live.total}`, tone: "done" };
  if (known) return { text: countsText(known), tone: undefined };
  return { text: (event.date && formatDate(event.date)) || "Ready", tone: undefined };
}

export function monogram(name: string): string {
  const t = (name ?? "").trim();
  return t ? [...t][0].toUpperCase() : "•";
}

export const focalPosition = (fx: number, fy: number) => `${Math.round(fx * 100)}% ${Math.round(fy * 100)}%`;
