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

// A call that reached no platform at all (nothing answered, or something else answered in its place).
export function isNetworkError(e: unknown): boolean {
  return NETWORK_ERROR.test(errorText(e).trim());
}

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

// An upload's failure, read for the queue's rows: the native side words a file it could not read,
// a refusal of object storage and the faults it retries on its own in its terms; these say what
// happened to the photographer's file. A row shows the text once the job has failed, so none of
// them promises a retry that is not coming: each says what to do.
export const UNREADABLE_FILE_ERROR = "The card or disk couldn’t be read. Check that it’s connected and try again.";
export const MISSING_FILE_ERROR =
  "The file is no longer where it was. Check that the card or folder is still there and try again.";
export const UNPERMITTED_FILE_ERROR = "Quorvane isn’t allowed to read the file. Check its permissions and try again.";
export const CHANGING_FILE_ERROR = "The file changed while it was being sent. Retry once it’s finished saving.";
export const EXPIRED_LINK_ERROR =
  "The upload link expired before the file reached storage. Check that this computer’s clock is right and try again.";
export const STALLED_UPLOAD_ERROR = "The upload stalled on a slow connection. Check your internet connection and try again.";
export const UNANSWERED_UPLOAD_ERROR =
  "Storage took the file but never answered. Try again once the connection holds steady.";

// The system's error number where the text carries one ("Input/output error (os error 5)"), else
// its words: a read that ends early is a file cut short or taken away.
const FILE_READINGS: ReadonlyArray<[ReadonlySet<number>, RegExp, string]> = [
  // EIO, ENXIO, ENODEV, ESTALE, ENOMEDIUM: the medium went away or fails
  [new Set([5, 6, 19, 116, 123]), /input\/output error|no such device|stale file handle|no medium found/i, UNREADABLE_FILE_ERROR],
  // ENOENT, ENOTDIR
  [new Set([2, 20]), /no such file or directory|not a directory|file ended before the expected length|failed to fill whole buffer/i, MISSING_FILE_ERROR],
  // EPERM, EACCES
  [new Set([1, 13]), /permission denied|operation not permitted/i, UNPERMITTED_FILE_ERROR],
];
const IO_ERROR = /^io error:\s*/i;
const OS_ERROR = /\(os error (\d+)\)\s*$/i;

function fileReading(rest: string): string {
  const os = OS_ERROR.exec(rest);
  for (const [numbers, words, text] of FILE_READINGS) {
    if (os ? numbers.has(Number(os[1])) : words.test(rest)) return text;
  }
  return rest ? `The file couldn’t be read: ${rest}` : UNREADABLE_FILE_ERROR;
}

// Object storage names its refusals in UpperCamelCase ("AccessDenied", "EntityTooLarge"); the
// platform's own codes are snake_case and keep their message alone. Storage's error document may
// still come as it was sent, in XML.
const STORAGE_CODE = /^[A-Z][A-Za-z0-9]*$/;
const XML_ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
const xmlElement = (body: string, tag: string): string | null => {
  const m = new RegExp(`<${tag}>([^<]*)</${tag}>`).exec(body);
  return m ? m[1].replace(/&(amp|lt|gt|quot|apos);/g, (_, name: string) => XML_ENTITIES[name]).trim() : null;
};

function storageRefusal(text: string): string | null {
  const status = /^backend +(4\d\d):\s*/i.exec(text);
  if (!status) return null;
  const body = text.slice(status[0].length);
  let code: string | null;
  let message: string | null;
  if (body.startsWith("<")) {
    code = xmlElement(body, "Code");
    message = xmlElement(body, "Message");
  } else {
    ({ code, message } = parseBackendError(text));
  }
  if (!code || !STORAGE_CODE.test(code)) return null;
  return `Storage refused the file: ${message || code}`;
}

const TRANSIENT = /^transient:\s*/i;
const TRANSIENT_READINGS: ReadonlyArray<[RegExp, string]> = [
  [/^source file changed during upload\b/i, CHANGING_FILE_ERROR],
  [/^the upload address expired\b/i, EXPIRED_LINK_ERROR],
  [/^transfer stalled:/i, STALLED_UPLOAD_ERROR],
  [/^storage took the file but never answered\b/i, UNANSWERED_UPLOAD_ERROR],
];

export function uploadFailureText(e: unknown): string {
  const text = errorText(e).trim();
  if (IO_ERROR.test(text)) return fileReading(text.replace(IO_ERROR, "").trim());
  if (TRANSIENT.test(text) || NETWORK_ERROR.test(text)) {
    const rest = text.replace(TRANSIENT, "").replace(NETWORK_ERROR, "").trim();
    for (const [shape, words] of TRANSIENT_READINGS) if (shape.test(rest)) return words;
    if (TRANSIENT.test(text)) return rest || GENERIC_ERROR;
  }
  const refused = storageRefusal(text);
  if (refused) return refused;
  return errorMessage(text);
}
