// The whole-gallery ZIP export's rules: its limits, the texts of its failures and the archive's
// file name.
import { parseBackendError, retryAfterText, type BackendError } from "../../lib/errors";

export const ZIP_POLL_MS = 2500;
export const ZIP_MAX_POLLS = 240;
// Failed status requests in a row that are tolerated; the next one ends the export.
export const ZIP_MAX_FAILURES = 5;
export const ZIP_NAME_MAX = 60;

export type ZipSize = "original" | "web";

export const ZIP_TEXTS = {
  timeout: "The download is taking longer than expected. It may still be preparing — try again in a few minutes.",
  noUrl: "The export finished but no download link was returned. Please try again.",
  noJob: "The export didn't start — no job was returned. Please try again.",
  jobFailed: "The export job failed. Please try again.",
  saved: "Gallery ZIP saved.",
} as const;

// The platform leaves photos out of an archive past the plan's size limit: an archive short of them
// must never read as the whole gallery.
export const zipSkippedNote = (skipped: number): string =>
  `${skipped} ${skipped === 1 ? "photo was" : "photos were"} left out — the size limit for this plan was reached. ` +
  "Download the rest in smaller batches: select them in the gallery and press Download.";

export function zipSavedToast(count: number, skipped: number): { kind: "success" | "info"; message: string } {
  if (skipped <= 0) return { kind: "success", message: ZIP_TEXTS.saved };
  return {
    kind: "info",
    message: `Gallery ZIP saved with ${count} of ${count + skipped} photos — ${skipped} skipped: the size limit for this plan was reached.`,
  };
}

export function exportErrorText(err: BackendError): string {
  switch (err.code) {
    case "export_disabled":
      return "Whole-gallery download isn't available on this event's plan.";
    case "export_rate_limited":
      return `You can download the whole gallery once a day — try again ${retryAfterText(err.retryAfterSeconds)}.`;
    case "export_too_large_count":
      return err.actual !== undefined && err.limit !== undefined
        ? `Gallery too large to ZIP (${err.actual} of max ${err.limit} photos). Download in smaller batches.`
        : "Gallery too large to ZIP. Download in smaller batches.";
    case "export_too_large_bytes":
      return "Gallery too large to ZIP — the size limit for this plan was reached.";
    case "export_egress_limit":
      return "Download limit reached for this plan. Try again later or upgrade.";
  }
  if (err.status === 404) return "Whole-gallery download isn't enabled for this event.";
  if (err.status === 403) return "You no longer have access to this event's gallery.";
  return err.message || "Couldn't prepare the download. Please try again.";
}

export const exportFailureText = (e: unknown): string => exportErrorText(parseBackendError(e));

// The event's name with every run of other characters than ASCII letters, digits, "_", "." and
// "-" made one "_", at most 60 characters, and ".zip".
export function zipFileName(eventName: string | null | undefined): string {
  const base = (eventName || "gallery").replace(/[^A-Za-z0-9_.-]+/g, "_").slice(0, ZIP_NAME_MAX);
  return `${base || "gallery"}.zip`;
}
