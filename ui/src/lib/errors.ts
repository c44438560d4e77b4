// Reading the native side's error texts. A failed command rejects with a bare string such as
// "backend 429: {\"detail\":{...}}", "network error: ...", "forbidden: ..."; these turn it into
// words for the user and into the facts screens act on.

export const GENERIC_ERROR = "Something went wrong. Please try again.";

export function errorText(e: unknown): string {
  try {
    if (typeof e === "string") return e;
    if (e instanceof Error) return e.message;
    if (typeof e === "object" && e !== null && typeof (e as { message?: unknown }).message === "string")
      return (e as { message: string }).message;
    return String(e);
  } catch {
    return "Unknown error";
  }
}

const DETAIL_TEXT = /"detail"\s*:\s*"([^"]+)"/;
const PREFIXES = [/^backend +\d{3}: */i, /^network error: */i, /^database error: */i, /^serialization error: */i];

export const TIMEOUT_ERROR = "Quorvane didn’t answer in time. Check your internet connection and try again.";
export const REFUSED_ERROR = "Quorvane can’t be reached right now. Check your internet connection and try again.";
export const LOOKUP_ERROR = "Couldn’t find Quorvane on the network. Check your internet connection and try again.";
export const RESET_ERROR = "The connection to Quorvane was interrupted. Check your internet connection and try again.";

// The transfer library's own words for a platform that cannot be reached, read by their shape
// after "network error: " (the library words them a little differently from version to version,
// with or without the host's name):
// - nothing back in time: "Operation timed out after 120000 milliseconds with 0 bytes received",
//   "Connection timed out after …", "… Timeout was reached";
// - name lookup: "Could not resolve host: quorvane.example", "Couldn't resolve host name" (and the
//   same of a proxy);
// - cut off: "Recv failure: Connection reset by peer", "Send failure: Broken pipe", "Empty reply
//   from server", "Failure when receiving data from the peer", "Failed sending data to the peer";
// - refused: "Failed to connect to 127.0.0.1 port 46313 after 0 ms: Couldn't connect to server"
//   (older: "…: Connection refused").
const NETWORK_READINGS: ReadonlyArray<[RegExp, string]> = [
  [/\btimed out\b|\btimeout was reached\b/i, TIMEOUT_ERROR],
  [/\bcould(?:n[’']t| not) resolve (?:host|proxy)\b/i, LOOKUP_ERROR],
  [/\bconnection reset\b|\bbroken pipe\b|\bempty reply from server\b|\bfailure when receiving data from the peer\b|\bfailed sending data to the peer\b/i, RESET_ERROR],
  [/\bfailed to connect to\b|\bcould(?:n[’']t| not) connect to server\b|\bconnection refused\b/i, REFUSED_ERROR],
];
const NETWORK_ERROR = /^network error:/i;

export function friendlyError(e: unknown): string {
  const text = errorText(e).trim();
  if (!text) return GENERIC_ERROR;
  if (NETWORK_ERROR.test(text)) {
    for (const [shape, words] of NETWORK_READINGS) if (shape.test(text)) return words;
  }
  const detail = DETAIL_TEXT.exec(text);
  if (detail) return detail[1];
  let rest = text;
  for (const p of PREFIXES) rest = rest.replace(p, "");
  rest = rest.trim();
  return rest || GENERIC_ERROR;
}

export interface BackendError {
  status: number | null;
  code: string | null;
  message: string | null;
  limit?: number;
  actual?: number;
  retryAfterSeconds?: number;
}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function parseBackendError(e: unknown): BackendError {
  const text = errorText(e);
  const m = /backend\s+(\d{3})/i.exec(text);
  const status = m ? Number(m[1]) : /forbidden/i.test(text) ? 403 : null;
  const out: BackendError = { status, code: null, message: null };

  const first = text.indexOf("{");
  const last = text.lastIndexOf("}");
  if (first < 0 || last <= first) return out;
  let body: unknown;
  try {
    body = JSON.parse(text.slice(first, last + 1));
  } catch {
    return out;
  }
  const detail =
    typeof body === "object" && body !== null && !Array.isArray(body) && "detail" in body
      ? (body as { detail: unknown }).detail
      : body;
  if (typeof detail === "string") {
    out.message = detail;
  } else if (typeof detail === "object" && detail !== null) {
    const d = detail as Record<string, unknown>;
    if (typeof d.code === "string") out.code = d.code;
    if (typeof d.message === "string") out.message = d.message;
    if (isNum(d.limit)) out.limit = d.limit;
    if (isNum(d.actual)) out.actual = d.actual;
    if (isNum(d.retry_after_seconds)) out.retryAfterSeconds = d.retry_after_seconds;
  }
  return out;
}

export function errorMessage(e: unknown): string {
  const parsed = parseBackendError(e).message;
  return parsed ? parsed : friendlyError(e);
}

export function isAccessLost(e: unknown): boolean {
  const t = errorText(e).toLowerCase();
  return t.includes("forbidden") || t.includes("not authorized") || t.includes("not authorised") || /\b403\b/.test(t);
}

const SERVER_DOWN = new Set([500, 502, 503, 504]);

// Read from the whole failure text, never from a message already taken out of its body: the
// status decides where there is one, whatever the body says (the platform's own error object
// included); texts without one are read by their words.
export function isServerDown(e: unknown): boolean {
  const t = errorText(e).toLowerCase();
  const status = /^\s*backend\s+(\d{3})\b/.exec(t);
  if (status) return SERVER_DOWN.has(Number(status[1]));
  return (
    /\b(500|502|503|504)\b/.test(t) ||
    t.includes("bad gateway") ||
    t.includes("service unavailable") ||
    t.includes("gateway timeout") ||
    t.includes("internal server error")
  );
}

export function retryAfterText(seconds?: number | null): string {
  if (seconds === undefined || seconds === null || !Number.isFinite(seconds) || seconds <= 0) return "later";
  if (seconds >= 3600) return `in ${Math.ceil(seconds / 3600)}h`;
  return `in ${Math.max(1, Math.ceil(seconds / 60))}m`;
}
