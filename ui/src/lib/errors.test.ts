import { describe, expect, it } from "vitest";
import {
  errorMessage,
  errorText,
  friendlyError,
  isAccessLost,
  isServerDown,
  parseBackendError,
  retryAfterText,
  uploadFailureText,
} from "./errors";

describe("errorText", () => {
  it.each<[unknown, string]>([
    ["plain text", "plain text"],
    [new Error("boom"), "boom"],
    [{ message: "from object" }, "from object"],
    [{ message: 42 }, "[object Object]"],
    [404, "404"],
    [null, "null"],
    [{ toString: () => { throw new Error("x"); } }, "Unknown error"],
  ])("%o → %s", (input, text) => expect(errorText(input)).toBe(text));
});

describe("friendlyError", () => {
  it.each<[unknown, string]>([
    ["backend 404: Event not found", "Event not found"],
    ["BACKEND   500:   Upstream hiccup", "Upstream hiccup"],
    ['backend 429: {"detail":"Slow down please"}', "Slow down please"],
    ['prefix {"x":1, "detail" : "Inner words"} suffix', "Inner words"],
    ['backend 422: {"detail":{"code":"bad"}}', '{"detail":{"code":"bad"}}'],
    ["network error: error decoding response body", "error decoding response body"],
    ["database error: disk I/O error", "disk I/O error"],
    ["serialization error: expected value", "expected value"],
    // each prefix once, in order
    ["backend 502: network error: timed out", "timed out"],
    ["network error: backend 500: x", "backend 500: x"],
    ["authentication expired", "authentication expired"],
    ["   ", "Something went wrong. Please try again."],
    ["backend 500:   ", "Something went wrong. Please try again."],
    ["", "Something went wrong. Please try again."],
  ])("%s → %s", (input, text) => expect(friendlyError(input)).toBe(text));
});

// A platform that cannot be reached, in the transfer library's words as they come (from the
// version the application runs on and older ones), read in the photographer's.
describe("friendlyError of an unreachable platform", () => {
  const inTime = "Quorvane didn’t answer in time. Check your internet connection and try again.";
  const refused = "Quorvane can’t be reached right now. Check your internet connection and try again.";
  const lookup = "Couldn’t find Quorvane on the network. Check your internet connection and try again.";
  const reset = "The connection to Quorvane was interrupted. Check your internet connection and try again.";
  it.each<[string, string, string]>([
    ["never answered", "Operation timed out after 120000 milliseconds with 0 bytes received", inTime],
    ["never connected in time", "Connection timed out after 30001 milliseconds", inTime],
    ["never connected in time", "Failed to connect to api.quorvane.example port 443 after 15000 ms: Timeout was reached", inTime],
    ["refused", "Failed to connect to 127.0.0.1 port 46313 after 0 ms: Couldn't connect to server", refused],
    ["refused", "Failed to connect to 127.0.0.1 port 46313: Connection refused", refused],
    ["refused", "Couldn't connect to server", refused],
    ["no route", "Failed to connect to api.quorvane.example port 443 after 3 ms: Network is unreachable", refused],
    ["name lookup", "Could not resolve host: api.quorvane.example", lookup],
    ["name lookup", "Couldn't resolve host name", lookup],
    ["name lookup", "Could not resolve proxy: proxy.lan", lookup],
    ["reset", "Recv failure: Connection reset by peer", reset],
    ["reset", "Send failure: Connection reset by peer", reset],
    ["reset", "Send failure: Broken pipe", reset],
    ["reset", "OpenSSL SSL_connect: Connection reset by peer in connection to api.quorvane.example:443", reset],
    ["reset", "Empty reply from server", reset],
    ["reset", "Failure when receiving data from the peer", reset],
  ])("%s: %s", (_kind, curl, words) => {
    expect(friendlyError(`network error: ${curl}`)).toBe(words);
    expect(errorMessage(`network error: ${curl}`)).toBe(words);
  });

  it("reads only the transfer's own failures, not a platform answer that uses the same words", () => {
    expect(friendlyError("backend 502: Connection refused by upstream")).toBe("Connection refused by upstream");
    expect(friendlyError('backend 503: {"detail":"Could not resolve host: db"}')).toBe("Could not resolve host: db");
  });
});

// A failed upload's native text, as the engine stores it on the job, read in the photographer's words.
describe("uploadFailureText", () => {
  const unreadable = "The card or disk couldn’t be read. Check that it’s connected and try again.";
  const missing = "The file is no longer where it was. Check that the card or folder is still there and try again.";
  const unpermitted = "Quorvane isn’t allowed to read the file. Check its permissions and try again.";
  const changing = "The file changed while it was being sent. Retry once it’s finished saving.";
  const expired =
    "The upload link expired before the file reached storage. Check that this computer’s clock is right and try again.";
  const stalled = "The upload stalled on a slow connection. Check your internet connection and try again.";
  it.each<[string, string, string]>([
    ["a card failing to read", "io error: Input/output error (os error 5)", unreadable],
    ["a card pulled", "io error: No such device (os error 19)", unreadable],
    ["the file gone", "io error: No such file or directory (os error 2)", missing],
    ["its folder gone", "io error: Not a directory (os error 20)", missing],
    ["the file cut short", "io error: file ended before the expected length", missing],
    ["a part beyond the file's end", "io error: failed to fill whole buffer", missing],
    ["not readable", "io error: Permission denied (os error 13)", unpermitted],
    ["another read failure", "io error: Too many open files (os error 24)", "The file couldn’t be read: Too many open files (os error 24)"],
    ["a path that is not a plain file", "io error: not a regular file", "The file couldn’t be read: not a regular file"],
    [
      "another file where the queued one was",
      "A different file is now at this place — put the card back in to upload it",
      "A different file is now at this place — put the card back in to upload it",
    ],
    ["a storage refusal", 'backend 403: {"detail":{"code":"AccessDenied","message":"Access Denied"}}', "Storage refused the file: Access Denied"],
    ["a storage refusal without message", 'backend 400: {"detail":{"code":"EntityTooLarge"}}', "Storage refused the file: EntityTooLarge"],
    [
      "a storage refusal in its own XML",
      'backend 403: <?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>AccessDenied</Code><Message>Access &amp; more denied</Message><RequestId>1</RequestId></Error>',
      "Storage refused the file: Access & more denied",
    ],
    ["the platform's refusal keeps its message", 'backend 403: {"detail":{"code":"event_closed","message":"This event no longer takes uploads"}}', "This event no longer takes uploads"],
    ["the platform's refusal in words", 'backend 413: {"detail":"File too large"}', "File too large"],
    ["storage busy, retries spent", 'backend 503: {"detail":{"code":"SlowDown","message":"Please reduce your request rate."}}', "Please reduce your request rate."],
    ["saved over while sent", "transient: source file changed during upload (rewritten at 6291456 bytes) — it was saved again while it was sent; will re-upload", changing],
    ["still being written", "transient: source file changed during upload (1048576 → 2097152 bytes) — it was still being written; will re-upload", changing],
    ["the upload address expired", "transient: the upload address expired before the file reached storage (Request has expired); will retry with a new one", expired],
    ["a trickle", "transient: transfer stalled: less than 1 KiB in 60s after 1048576 of 6291456 bytes", stalled],
    ["a trickle the transfer caught", "network error: transfer stalled: less than 1 KiB in 60s", stalled],
    [
      "storage that never answered, retries spent",
      "network error: Storage took the file but never answered (Empty reply from server)",
      "Storage took the file but never answered. Try again once the connection holds steady.",
    ],
    ["another passing fault", "transient: could not start a thread: Resource temporarily unavailable", "could not start a thread: Resource temporarily unavailable"],
    ["an unreachable platform as everywhere", "network error: Failed to connect to 127.0.0.1 port 46313 after 0 ms: Couldn't connect to server", "Quorvane can’t be reached right now. Check your internet connection and try again."],
    ["a platform answer as everywhere", "backend 500: storage unavailable", "storage unavailable"],
  ])("%s: %s", (_case, text, words) => expect(uploadFailureText(text)).toBe(words));
});

describe("parseBackendError", () => {
  it("reads status, code, limit, actual and the retry hint of a 429 detail object", () => {
    const text =
      'backend 429: {"detail":{"actual":812,"code":"export_rate_limited","limit":500,"retry_after_seconds":3600}}';
    expect(parseBackendError(text)).toEqual({
      status: 429,
      code: "export_rate_limited",
      message: null,
      limit: 500,
      actual: 812,
      retryAfterSeconds: 3600,
    });
  });

  it.each<[string, object]>([
    ["forbidden: not your event", { status: 403, code: null, message: null }],
    ["backend 400: {\"detail\":\"Name is required\"}", { status: 400, code: null, message: "Name is required" }],
    ["backend 409: {\"code\":\"dup\",\"message\":\"Already there\"}", { status: 409, code: "dup", message: "Already there" }],
    ["backend 500: { broken", { status: 500, code: null, message: null }],
    ["backend 500: } before {", { status: 500, code: null, message: null }],
    ["backend 500: {not json}", { status: 500, code: null, message: null }],
    ['backend 422: {"detail":{"limit":"5","code":7}}', { status: 422, code: null, message: null }],
    ["network error: timed out", { status: null, code: null, message: null }],
    ["the backend  503 is down", { status: 503, code: null, message: null }],
  ])("%s", (text, parsed) => expect(parseBackendError(text)).toEqual(parsed));
});

describe("errorMessage", () => {
  it.each<[string, string]>([
    ['backend 400: {"detail":{"message":"Album name taken"}}', "Album name taken"],
    ['backend 400: {"detail":{"message":""}}', '{"detail":{"message":""}}'],
    ["backend 404: Not here", "Not here"],
  ])("%s → %s", (text, message) => expect(errorMessage(text)).toBe(message));
});

describe("isAccessLost and isServerDown", () => {
  it.each<[string, boolean, boolean]>([
    ["backend 403: nope", true, false],
    ["forbidden: x", true, false],
    ["Not Authorized to view", true, false],
    ["not authorised", true, false],
    ["backend 4030: x", false, false],
    ["backend 503: maintenance", false, true],
    ["backend 5030: x", false, false],
    ["backend 500: x", false, true],
    ["backend 502: x", false, true],
    ["backend 504: x", false, true],
    ["Bad Gateway", false, true],
    ["service unavailable", false, true],
    ["Gateway Timeout", false, true],
    ["internal server error", false, true],
    ["backend 501: x", false, false],
    ["network error: timed out", false, false],
    // The status decides, whatever the body holds.
    ['backend 503: {"detail":{"code":"maintenance","message":"Down for maintenance"}}', false, true],
    ['backend 400: {"detail":"At most 500 photos per upload"}', false, false],
    ["backend 404: Internal Server Error page not found", false, false],
    ["the backend  503 is down", false, true],
  ])("%s → lost %s, down %s", (text, lost, down) => {
    expect(isAccessLost(text)).toBe(lost);
    expect(isServerDown(text)).toBe(down);
  });
});

describe("retryAfterText", () => {
  it.each<[number | undefined | null, string]>([
    [undefined, "later"],
    [null, "later"],
    [0, "later"],
    [-5, "later"],
    [Number.NaN, "later"],
    [1, "in 1m"],
    [30, "in 1m"],
    [61, "in 2m"],
    [3599, "in 60m"],
    [3600, "in 1h"],
    [3601, "in 2h"],
  ])("%s → %s", (s, text) => expect(retryAfterText(s)).toBe(text));
});
