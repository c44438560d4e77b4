/*
 * Carries a media file to object storage and reports it to the platform, in one PUT or in parts.
 * On the single route presign gets an address, put_s3 sends the bytes and complete registers the
 * result. On the multipart route multipart_create opens an upload, multipart_part_url and
 * put_s3_part run for each part, and multipart_complete closes it with the collected tags, or
 * multipart_abort gives it up. Platform calls are authorised by a bearer token, storage calls by
 * their presigned address. No state is kept between calls, so the caller holds the ids and tags.
 * Refused answers are thrown as AppError.
 */
#include "api/upload_calls.h"

#include <ctime>

#include "error/app_error.h"
#include "runtime/clock.h"
#include "types/json.h"
#include "runtime/text.h"

namespace qv::api {

namespace {

// The event id is escaped here, but `rest` is appended as it stands, so it must already be fit for
// a URL; the callers below build it from literals and integer ids.
std::string media_path(ApiClient& client, const std::string& event_id, const std::string& rest) {
  return client.base_url() + "/events/" + path_segment(event_id) + "/media" + rest;
}

// Yields a function that builds the request from a token, so the same call can be built again with
// another one. It copies the URL and body out of its captures instead of moving them, which keeps
// a second run complete.
RequestBuilder post_builder(std::string url, std::optional<std::string> json_body) {
  return [url = std::move(url), body = std::move(json_body)](const std::string& token) {
    Request r;
    r.method = "POST";
    r.url = url;
    r.headers.emplace_back("Authorization", "Bearer " + token);
    if (body) {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = *body;
    }
    return r;
  };
}

// Merges the Retry-After header into the error text, so that the wait the platform asked for
// survives in an AppError that otherwise holds just status and body. fail_plain passes the body
// without it.
[[noreturn]] void fail_enriched(const Response& response) {
  throw AppError::backend(static_cast<std::uint16_t>(response.status),
                          enrich_retry_after(runtime::lossy_utf8(response.body), retry_after_header(response)));
}

[[noreturn]] void fail_plain(const Response& response) {
  throw AppError::backend(static_cast<std::uint16_t>(response.status), runtime::lossy_utf8(response.body));
}

// A 3xx counts as a failure too: the transport does not follow redirects, so one arrives here as
// the final answer.
bool ok(const Response& r) { return r.status >= 200 && r.status <= 299; }

// Changes ASCII letters alone, whatever the locale, and leaves the bytes of multi-byte characters
// intact.
std::string lower_text(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The query value of `name` in `url`, as it stands (presigned URLs carry digits and letters only
// in the values read here).
std::optional<std::string> query_value(const std::string& url, std::string_view name) {
  const auto q = url.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::size_t at = q + 1;
  while (at <= url.size()) {
    auto end = url.find('&', at);
    if (end == std::string::npos) end = url.size();
    const std::string_view pair(url.data() + at, end - at);
    const auto eq = pair.find('=');
    // The whole name must match, so a search for "Expires" does not stop at "X-Amz-Expires". The
    // first match wins, and a pair without '=' is passed over.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::int64_t> whole_number(const std::optional<std::string>& s) {
  // Eighteen digits are at most 999999999999999999, which fits in 64 bits, so the loop below
  // cannot overflow. Signs and spaces are refused along with other non-digits, and an absent or
  // empty value gives none.
  if (!s || s->empty() || s->size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : *s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "20240131T235959Z" as seconds since the epoch (UTC).
std::optional<std::int64_t> amz_date(const std::optional<std::string>& s) {
  if (!s || s->size() != 16 || (*s)[8] != 'T' || (*s)[15] != 'Z') return std::nullopt;
  const auto part = [&](std::size_t at, std::size_t n) { return whole_number(s->substr(at, n)); };
  const auto y = part(0, 4), mo = part(4, 2), d = part(6, 2), h = part(9, 2), mi = part(11, 2), se = part(13, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2024 becomes 124 and January becomes 0;
  // the day of the month stays 1-based.
  tm.tm_year = static_cast<int>(*y - 1900);
  tm.tm_mon = static_cast<int>(*mo - 1);
  tm.tm_mday = static_cast<int>(*d);
  tm.tm_hour = static_cast<int>(*h);
  tm.tm_min = static_cast<int>(*mi);
  tm.tm_sec = static_cast<int>(*se);
  // timegm reads the fields as UTC, where mktime would apply the machine's time zone and shift the
  // expiry by hours. The sample date above gives 1706745599.
  return static_cast<std::int64_t>(::timegm(&tm));
}

// The text between <tag> and </tag>, its five XML entities read.
std::optional<std::string> xml_element(const std::string& body, const std::string& tag) {
  // Finds the first element written exactly as <tag>, without attributes, at any depth. An opening
  // tag that is never closed gives none, as an absent one does.
  const auto open = body.find("<" + tag + ">");
  if (open == std::string::npos) return std::nullopt;
  const auto from = open + tag.size() + 2;
  const auto close = body.find("</" + tag + ">", from);
  if (close == std::string::npos) return std::nullopt;
  std::string raw = body.substr(from, close - from), out;
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  // One pass from left to right, so decoded text is not decoded again: "&amp;lt;" yields "&lt;"
  // and not "<". An unknown entity is copied through character by character.
  for (std::size_t i = 0; i < raw.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (raw.compare(i, entity.size(), entity) == 0) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += raw[i++];
  }
  return out;
}

// Storage answers in XML; a web page in its place is the network's (a login page, a proxy's).
void refuse_foreign(const Response& response) {
  if (const auto foreign = foreign_answer(response, std::nullopt))
    throw AppError::http("not storage's answer: " + *foreign, AppError::HttpFailure::Intercepted);
}

// `now`: the platform's time, on which its presigned URLs expire (the local clock may be hours off).
[[noreturn]] void fail_storage(const Response& response, const std::string& url,
                               std::chrono::system_clock::time_point now) {
  // Must come first: a login page sent with status 403 would otherwise be judged by the expiry
  // rules below and reported as storage's refusal.
  refuse_foreign(response);
  const std::string body = runtime::lossy_utf8(response.body);
  const auto code = xml_element(body, "Code");
  const auto message = xml_element(body, "Message");
  if (response.status == 403) {
    // AccessDenied alone also covers refusals a new address would not cure, so the message has to
    // name the expiry. Failing that, the address's own dates decide.
    const bool says_expired = code && *code == "AccessDenied" && message &&
                              lower_text(*message).find("request has expired") != std::string::npos;
    if (says_expired || url_expired(url, now))
      throw AppError::transient("the upload address expired before the file reached storage (" +
                                message.value_or("Request has expired") + "); will retry with a new one");
  }
  if (!code) throw AppError::backend(static_cast<std::uint16_t>(response.status), body);
  // Object storage's own error document, in the shape the platform's errors have.
  Json detail = {{"code", *code}};
  if (message) detail["message"] = *message;
  throw AppError::backend(static_cast<std::uint16_t>(response.status), Json{{"detail", detail}}.dump());
}

CompleteResponse complete_answer(const Response& response) {
  // Stays outside the try, so a refusal keeps its status and text; inside, it could be caught and
  // turned into the transient error meant for unreadable answers.
  if (!ok(response)) fail_enriched(response);
  try {
    return read_record<CompleteResponse>(response.body);
  } catch (const std::exception&) {
    // Whatever answered was not the platform (a login page, a proxy): the media is not known to be
    // complete until the platform's own answer says so, and asking again is harmless.
    throw AppError::transient("the answer to the completion could not be read \u2014 it is asked again");
  }
}

// Storage that read the whole body and then closed or reset without a word may hold the object or
// not: the attempt is spent like any other, and the row says what happened.
void name_unanswered(const AppError& e, std::uint64_t sent, std::uint64_t size) {
  if (e.kind() == AppError::Kind::Http && e.http_failure() == AppError::HttpFailure::Send && sent >= size)
    throw AppError::http("Storage took the file but never answered (" + e.detail() + ")", AppError::HttpFailure::Send);
}

bool valid_etag(const std::string& v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

}  // namespace

// Two query forms are read: a signing date plus a lifetime in seconds, or an absolute Expires in
// epoch seconds. Signed at 20240131T235959Z with 900 seconds, an address ends at 1706746499, and
// that second already counts as expired. Without readable values the answer is false, leaving the
// decision to storage's own reply.
bool url_expired(const std::string& url, std::chrono::system_clock::time_point now) {
  const auto now_secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto signed_at = amz_date(query_value(url, "X-Amz-Date"));
  const auto lifetime = whole_number(query_value(url, "X-Amz-Expires"));
  if (signed_at && lifetime) return now_secs >= *signed_at + *lifetime;
  if (const auto until = whole_number(query_value(url, "Expires"))) return now_secs >= *until;
  return false;
}

PresignResponse presign(ApiClient& client, const std::string& event_id, const std::string& media_type,
                        const std::string& ext, const std::string& filename) {
  const auto url = with_query(media_path(client, event_id, "/upload-url"),
                              {{"media_type", media_type}, {"extension", ext}, {"original_filename", filename}});
  const Response r = client.send_authed(post_builder(url, std::nullopt));
  if (!ok(r)) fail_enriched(r);
  return decode<PresignResponse>(r.body);
}

void put_s3(ApiClient& client, const std::string& url, const std::filesystem::path& file, std::uint64_t size,
            const std::string& content_type, const std::optional<runtime::FileIdentity>& expect,
            std::shared_ptr<BodyDigest> digest, PutReport* report) {
  // Shared with the file body, which counts into it, and with the stall guard; it is read again
  // here after a failure to tell whether the whole file had left.
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  Request r;
  r.method = "PUT";
  r.url = url;
  r.headers = {{"Content-Type", content_type},
               {"Content-Length", std::to_string(size)},
               {"Cache-Control", "public, max-age=2592000, immutable"}};
  r.file_body = tracked_file_body(file, 0, size, sent);
  r.file_body->expect = expect;
  r.file_body->digest = std::move(digest);
  r.file_body->links = runtime::ReadFile::Links::Refuse;  // a link in a queued file's place is not it
  Response resp;
  try {
    resp = send_with_stall_guard(client, r, sent, size);
  } catch (const AppError& e) {
    // Filled before name_unanswered, which may throw and skip it. An empty file is excluded
    // because 0 >= 0 would hold before anything was sent.
    if (report) report->sent_whole = size > 0 && sent->load(std::memory_order_relaxed) >= size;
    name_unanswered(e, sent->load(), size);
    throw;
  }
  if (!ok(resp)) {
    // Tells the caller that storage did reply, as opposed to a broken exchange; set first because
    // fail_storage does not return.
    if (report) report->answered = true;
    fail_storage(resp, url, client.platform_clock().now());
  }
}

CompleteResponse complete(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                          std::uint64_t file_size, std::optional<std::int64_t> album_id) {
  Query q = {{"file_size", std::to_string(file_size)}, {"total_count", "1"}};
  if (album_id) q.emplace_back("album_id", std::to_string(*album_id));
  const auto url = with_query(media_path(client, event_id, "/" + std::to_string(media_id) + "/complete"), q);
  return complete_answer(client.send_authed(post_builder(url, std::nullopt)));
}

// True just for a 400 whose JSON detail is the string "object not uploaded" in any letter case.
// Text that is not a JSON object gives false instead of throwing.
bool object_missing(const AppError& error) {
  if (error.kind() != AppError::Kind::Backend || error.status() != 400) return false;
  const Json body = types::parse_json_or_discarded(error.detail());
  if (!body.is_object()) return false;
  const auto detail = body.find("detail");
  return detail != body.end() && detail->is_string() && lower_text(detail->get<std::string>()) == "object not uploaded";
}

std::optional<MultipartCreate> multipart_create(ApiClient& client, const std::string& event_id,
                                                const std::string& media_type, const std::string& ext,
                                                const std::string& filename, std::uint64_t size) {
  const auto url = with_query(media_path(client, event_id, "/multipart/create"),
                              {{"media_type", media_type},
                               {"extension", ext},
                               {"original_filename", filename},
                               {"file_size", std::to_string(size)}});
  const Response r = client.send_authed(post_builder(url, std::nullopt));
  // Checked before ok, which would turn it into an error: an absent route, or one that takes no
  // POST, gives an empty result, so the caller can tell it from a failed creation.
  if (r.status == 404 || r.status == 405) return std::nullopt;
  if (!ok(r)) fail_plain(r);
  return decode<MultipartCreate>(r.body);
}

PartUrlResponse multipart_part_url(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                                   const std::string& upload_id, std::uint32_t part_number) {
  Json body = {{"part_number", part_number}, {"upload_id", upload_id}};
  const auto url = media_path(client, event_id, "/multipart/" + std::to_string(media_id) + "/part-url");
  const Response r = client.send_authed(post_builder(url, body.dump()));
  if (!ok(r)) fail_plain(r);
  return decode<PartUrlResponse>(r.body);
}

// Sends `length` bytes from `offset` and returns the tag that multipart_complete must list for
// this part. Offset 8388608 with length 8388608 covers bytes 8388608 to 16777215. `limit` bounds
// the request's time, and `cancel` may be null.
std::string put_s3_part(ApiClient& client, const std::string& url, const std::filesystem::path& file,
                        std::uint64_t offset, std::uint64_t length, std::chrono::milliseconds limit,
                        const std::atomic<bool>* cancel, std::shared_ptr<BodyDigest> digest) {
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  Request r;
  r.method = "PUT";
  r.url = url;
  r.headers = {{"Content-Length", std::to_string(length)}};
  r.file_body = tracked_file_body(file, offset, length, sent);
  r.file_body->links = runtime::ReadFile::Links::Refuse;
  r.file_body->digest = std::move(digest);
  r.timeout_ms = static_cast<long>(limit.count());
  Response resp;
  try {
    resp = send_with_stall_guard(client, r, sent, length, cancel);
  } catch (const AppError& e) {
    // Measured against the part's length, not the file's, since the counter covers this request
    // alone.
    name_unanswered(e, sent->load(), length);
    throw;
  }
  if (!ok(resp)) fail_storage(resp, url, client.platform_clock().now());
  const auto etag = resp.header("etag");
  // Even a 2xx answer fails without a usable tag, since the part could not be named at completion.
  // Control characters other than tab, and bytes beyond ASCII, make a tag unusable.
  if (!etag || !valid_etag(*etag)) throw AppError::msg("S3 UploadPart response missing ETag");
  return *etag;
}

CompleteResponse multipart_complete(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                                    const std::string& upload_id, const std::vector<FinishedPart>& parts,
                                    std::uint64_t size, std::optional<std::int64_t> album_id) {
  Json list = Json::array();
  // Parts are listed in the order given, neither sorted nor checked for gaps or duplicates, so the
  // caller must hand them over in the order they should have.
  for (const auto& p : parts) list.push_back({{"etag", p.etag}, {"part_number", p.part_number}});
  Json body = {{"file_size", size}, {"parts", std::move(list)}, {"upload_id", upload_id}};
  Query q;
  if (album_id) q.emplace_back("album_id", std::to_string(*album_id));
  const auto url =
      with_query(media_path(client, event_id, "/multipart/" + std::to_string(media_id) + "/complete"), q);
  return complete_answer(client.send_authed(post_builder(url, body.dump())));
}

void multipart_abort(ApiClient& client, const std::string& event_id, std::int64_t media_id,
                     const std::string& upload_id) noexcept {
  // Building the body can throw as well as sending, and an exception leaving a noexcept function
  // ends the process, so both sit inside the try. The answer's status is ignored: the caller
  // learns nothing of whether the abort took effect.
  try {
    Json body = {{"upload_id", upload_id}};
    const auto url = media_path(client, event_id, "/multipart/" + std::to_string(media_id) + "/abort");
    (void)client.send_authed(post_builder(url, body.dump()));
  } catch (...) {
  }
}

}  // namespace qv::api
