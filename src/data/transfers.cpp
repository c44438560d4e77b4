/*
 * Implements the commands that move files between the platform and local folders, and those that
 * start or follow the related jobs. A handler reads its arguments, takes the client from the state
 * and turns the JSON result into a reply. The two bulk downloads first check the folder, then for
 * each item ask the platform before fetching the file; a refusal of one item is counted, while an
 * exhausted quota or an unexpected platform error ends the whole call. Proposed file names pass
 * through the sanitizer before they are joined to a folder, and the counters live in the call
 * itself.
 */
#include "data/transfers.h"

#include <sys/stat.h>

#include <thread>

#include "api/api_client.h"
#include "app/dispatcher.h"
#include "data/command_pattern.h"
#include "data/data.h"
#include "error/app_error.h"
#include "runtime/text.h"

namespace qv::data {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCertificateName = "quorvane-ROOT.CER";
constexpr const char* kRawFallbackName = "original.raw";

const Param kEvent{"eventId", Kind::Text, Use::Path};
Param path_i64(const char* key) { return {key, Kind::I64, Use::Path}; }

bool is_backend(const AppError& e, std::uint16_t status) {
  return e.kind() == AppError::Kind::Backend && e.status() == status;
}

// The tail is joined to the template before it is filled, so a tail must not contain "{}". The
// event id is encoded as one path segment; the number needs no encoding.
std::string media_path(const std::string& event_id, std::int64_t media_id, const char* tail) {
  return fill_path(std::string("/events/{}/media/{}/") + tail, {api::path_segment(event_id), std::to_string(media_id)});
}

// A failed file never stops a loop; what went wrong is not reported per file.
bool try_download(api::ApiClient& api, const std::string& url, const std::filesystem::path& folder,
                  const std::string& name) {
  // The caller learns of a failure only through the returned false, which it adds to its failed
  // count, so one broken link does not cost the user the remaining files.
  try {
    api.download_new(url, folder, sanitize_filename(name));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Json download_selected(api::ApiClient& api, const std::string& event_id, const std::string& dest_dir,
                       const std::vector<DownloadItem>& items, const TransferTimings& timings) {
  // Checked before the first request, so that a bad folder is reported before any allowance check
  // is made.
  const auto folder = destination_folder(dest_dir);
  std::uint32_t saved = 0, failed = 0;
  std::optional<Clock::time_point> last_check;
  for (const auto& item : items) {
    // The platform paces allowance checks; the interval runs from the start of the previous
    // check, so slow downloads need no wait at all.
    if (last_check) std::this_thread::sleep_until(*last_check + timings.allowance_interval);
    // Set before the request goes out, so a check that ends in a refusal also counts for the
    // pacing. With the default 2100 ms, a check and download taking 1500 ms leave a wait of about
    // 600 ms; one taking 3000 ms leaves none.
    last_check = Clock::now();
    try {
      // The answer's content is not used: returning without an exception is the permission to
      // download, and item.url is where the file comes from.
      api.post_value(media_path(event_id, item.media_id, "download"), {}, std::nullopt);
    } catch (const AppError& e) {
      // A 403 may arrive as Forbidden or as a backend error with that status, so both are tested.
      // These refusals concern this item alone, and the loop goes on.
      if (e.kind() == AppError::Kind::Forbidden || is_backend(e, 403) || is_backend(e, 404)) {
        ++failed;
        continue;
      }
      // An exhausted quota would also refuse the items that follow, so the call stops and its
      // error carries the counts so far. Files already saved stay in the folder.
      if (is_backend(e, 429)) throw AppError::msg(quota_stop_error(e.detail(), saved, failed, items.size()));
      throw AppError::msg("Couldn't check your download allowance (" + e.display() + "). Saved " +
                          std::to_string(saved) + " of " + std::to_string(items.size()) + " before stopping.");
    }
    if (try_download(api, item.url, folder, item.filename)) ++saved;
    else ++failed;
  }
  // On this path each item was counted once, so saved and failed add up to the number of items
  // requested.
  return Json{{"dir", dest_dir}, {"failed", failed}, {"saved", saved}};
}

Json download_raw_selected(api::ApiClient& api, const std::string& event_id, const std::string& dest_dir,
                           const std::vector<std::int64_t>& media_ids) {
  const auto folder = destination_folder(dest_dir);
  std::uint32_t saved = 0, failed = 0, skipped = 0;
  for (const auto id : media_ids) {
    Json answer;
    // Unlike the other loop, the link itself comes from this answer and is not supplied by the
    // page, so a successful status alone is not enough and the JSON is examined below.
    try {
      answer = api.get_value(media_path(event_id, id, "raw-original"), {});
    } catch (const AppError& e) {
      if (e.kind() == AppError::Kind::Forbidden || is_backend(e, 403)) {
        ++failed;
        continue;
      }
      // Counted apart from failures, since having no RAW file is a normal state of an item. The
      // normal reply reports this count under its own key.
      if (is_backend(e, 404)) {  // no RAW original for this one
        ++skipped;
        continue;
      }
      if (is_backend(e, 429)) throw AppError::msg(quota_stop_error(e.detail(), saved, failed, media_ids.size()));
      throw AppError::msg("Couldn't fetch the RAW link (" + e.display() + "). Saved " + std::to_string(saved) +
                          " of " + std::to_string(media_ids.size()) + " before stopping.");
    }
    const auto url = answer.is_object() ? answer.find("download_url") : answer.end();
    // The object test comes first because url is only a real lookup result when the answer is an
    // object. A missing or non-text link fails this item and lets the loop continue.
    if (!answer.is_object() || url == answer.end() || !url->is_string()) {
      ++failed;
      continue;
    }
    const auto name = answer.find("filename");
    // The file name is optional, and a wrong type is treated like a missing name. Several unnamed
    // files share the fallback, which works because downloads get a numbered name when theirs is
    // taken.
    const std::string filename = name != answer.end() && name->is_string() ? name->get<std::string>() : kRawFallbackName;
    if (try_download(api, url->get<std::string>(), folder, filename)) ++saved;
    else ++failed;
  }
  return Json{{"dir", dest_dir}, {"failed", failed}, {"saved", saved}, {"skipped", skipped}};
}

Json saved_reply(std::uint64_t bytes, const std::filesystem::path& path) {
  return Json{{"bytes", bytes}, {"saved_path", path.string()}};
}

// Unicode control characters: C0, DEL and C1 (U+0080..U+009F, "\xC2\x80".."\xC2\x9F").
// Length in bytes of a bidirectional formatting character at the start of `s`, else 0: U+061C,
// U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069. They reorder how a name is shown, so that
// "\u202Egpj.exe" reads as a ".jpg".
std::size_t bidi_control_at(std::string_view s) {
  // Reading past the end yields 0, which matches none of the bytes tested below, so a sequence cut
  // off at the end of the text is not taken for a formatting character.
  const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  if (b(0) == 0xD8 && b(1) == 0x9C) return 2;
  if (b(0) != 0xE2) return 0;
  // U+200E and U+200F end in 8E and 8F, U+202A to U+202E in AA to AE. For example, U+202E is the
  // bytes E2 80 AE and gives a length of 3.
  if (b(1) == 0x80 && (b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE))) return 3;
  if (b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9) return 3;
  return 0;
}

std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 characters take two bytes in UTF-8, so both are dropped together; removing only one would
    // leave a broken sequence. Other characters starting with C2, such as U+00A9 (C2 A9), are
    // kept.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    if (const std::size_t n = bidi_control_at(s.substr(i))) {
      // The loop's own increment skips the last byte: a three-byte character advances i by 2 here
      // and by 1 there.
      i += n - 1;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// A name the file system takes: its limit is 255 bytes, and the hidden partial file adds a prefix
// and a suffix, a numbered copy " (n)". The extension stays; the stem is shortened.
std::string within_name_limit(std::string name) {
  if (name.size() <= kMaxFileNameBytes) return name;
  const auto dot = name.rfind('.');
  // The 16 bytes include the period, so at most 15 bytes follow it. A longer ending is treated as
  // part of the stem, which keeps the space left for the stem at 184 bytes or more.
  std::string ext = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : std::string();
  const std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
  // The extension's length is taken off the limit first: a 250-byte name ending in ".jpeg" keeps
  // up to 195 bytes of stem plus 5. Trimming after the cut removes white space that would
  // otherwise end up before the period.
  std::string out(runtime::trim_unicode(utf8_prefix(stem, kMaxFileNameBytes - ext.size())));
  return (out.empty() ? std::string("download") : out) + ext;
}

void register_downloads(app::Dispatcher& d, const TransferTimings& timings) {
  // The timings are copied into the handler, because it runs long after registration, when the
  // referenced argument, possibly a default temporary, is gone.
  d.add("download_selected", [timings](const app::Args& a, app::AppState& s) {
    const auto event_id = a.text("eventId");
    const auto dest_dir = a.text("destDir");
    const auto items = a.read<std::vector<DownloadItem>>("items", read_download_items);
    return to_reply(download_selected(client(s, a.command()), event_id, dest_dir, items, timings));
  });

  d.add("download_raw_selected", [](const app::Args& a, app::AppState& s) {
    const auto event_id = a.text("eventId");
    const auto dest_dir = a.text("destDir");
    const auto ids = a.i64_list("mediaIds");
    return to_reply(download_raw_selected(client(s, a.command()), event_id, dest_dir, ids));
  });

  d.add("download_url_to", [](const app::Args& a, app::AppState& s) {
    const auto url = a.text("url");
    const auto dest_dir = a.text("destDir");
    const auto filename = a.text("filename");
    api::ApiClient& api = client(s, a.command());
    // The folder is checked before the transfer starts. Here a failed download is not caught, so
    // the caller gets the error itself instead of a count.
    const auto folder = destination_folder(dest_dir);
    const auto file = api.download_new(url, folder, sanitize_filename(filename));
    return to_reply(saved_reply(file.bytes, file.path));
  });

  d.add("download_activity", [](const app::Args& a, app::AppState& s) {
    const auto event_id = a.text("eventId");
    const bool anonymize = a.boolean("anonymize");
    const auto sort = a.text("sort");
    const bool include_staff = a.boolean("includeStaff");
    const auto limit = a.u32("limit");
    const auto offset = a.u32("offset");
    const api::Query query{{"anonymize", anonymize ? "true" : "false"},
                           {"sort", sort == "last" ? "last" : "count"},
                           {"include_staff", include_staff ? "true" : "false"},
                           {"limit", std::to_string(limit)},
                           {"offset", std::to_string(offset)}};
    const auto path = fill_path("/events/{}/download-activity", {api::path_segment(event_id)});
    return to_reply(client(s, a.command()).get_value(path, query));
  });

  // The certificate keeps its fixed name, which is what cameras look for, so a saved copy is
  // replaced rather than numbered. Unlike the downloads, a missing folder is made (with its
  // parents) once the certificate has arrived.
  d.add("camera_root_cert_save", [](const app::Args& a, app::AppState& s) {
    const auto dest_dir = a.text("destDir");
    api::ApiClient& api = client(s, a.command());
    const auto path = destination_folder(dest_dir, /*may_be_missing=*/true) / kCertificateName;
    return to_reply(saved_reply(api.download_authed_to("/camera-ingest/root-cert", path), path));
  });
}

void register_covers_and_jobs(app::Dispatcher& d) {
  // These commands need no logic beyond placing arguments in a path or query, so a table describes
  // them. Path parameters are listed in the order of the "{}" they fill; commands that build a
  // body or touch files have handlers of their own below.
  register_rows(d, {
      {"cover_upload_url", Method::Post, "/events/{}/cover/upload-url",
       {kEvent, {"filename", Kind::Text, Use::Query, "filename"}}},
      {"raw_original_url", Method::Get, "/events/{}/media/{}/raw-original", {kEvent, path_i64("mediaId")}},
      {"download_quota", Method::Get, "/events/{}/download-quota", {kEvent}},
      {"export_zip_status", Method::Get, "/events/{}/gallery/export-zip/{}", {kEvent, path_i64("jobId")}},
      {"imports_list", Method::Get, "/events/{}/imports", {kEvent}},
      {"import_status", Method::Get, "/events/{}/imports/{}", {kEvent, path_i64("importId")}},
      {"import_cancel", Method::Post, "/events/{}/imports/{}/cancel", {kEvent, path_i64("importId")}},
  });

  d.add("set_gallery_theme", [](const app::Args& a, app::AppState& s) {
    const auto event_id = a.text("eventId");
    const auto theme = a.opt_any("theme");
    const auto path = fill_path("/events/{}/gallery-theme", {api::path_segment(event_id)});
    // The key is sent even without a theme: an absent argument becomes an explicit null, and so
    // differs from a body that leaves the key out.
    return to_reply(client(s, a.command()).put_value(path, Json{{"theme", theme.value_or(Json())}}));
  });

  d.add("cover_from_media", [](const app::Args& a, app::AppState& s) {
    const auto event_id = a.text("eventId");
    const auto media_id = a.i64("mediaId");
    const auto focal_x = a.opt_f64("focalX");
    const auto focal_y = a.opt_f64("focalY");
    Json body{{"media_id", media_id}};
    // Absent focal values are left out of the body rather than sent as null or as a default chosen
    // here; a value of 0 is present and is sent.
    if (focal_x) body["focal_x"] = *focal_x;
    if (focal_y) body["focal_y"] = *focal_y;
    const auto path = fill_path("/events/{}/cover-from-media", {api::path_segment(event_id)});
    return to_reply(client(s, a.command()).post_value(path, {}, body));
  });

  d.add("upload_cover_file", [](const app::Args& a, app::AppState& s) {
    const auto upload_url = a.text("uploadUrl");
    const auto file_path = a.text("filePath");
    put_cover_file(client(s, a.command()), upload_url, file_path);
    return OJson{{"uploaded", true}};
  });

  d.add("export_zip_start", [](const app::Args& a, app::AppState& s) {
    const auto event_id = a.text("eventId");
    const auto media_ids = a.i64_list("mediaIds");
    const auto size = a.text("size");
    return to_reply(export_zip_start(client(s, a.command()), event_id, media_ids, size));
  });

  d.add("import_from_link", [](const app::Args& a, app::AppState& s) {
    const auto event_id = a.text("eventId");
    const auto url = a.text("url");
    return to_reply(import_from_link(client(s, a.command()), event_id, url));
  });
}

}  // namespace

void register_transfer_commands(app::Dispatcher& dispatcher, const TransferTimings& timings) {
  register_downloads(dispatcher, timings);
  register_covers_and_jobs(dispatcher);
}

DownloadItem read_download_item(const Json& v) {
  constexpr const char* kName = "DownloadItem";
  if (v.is_array()) {
    if (v.size() < 3)
      throw types::JsonReadError("invalid length " + std::to_string(v.size()) + ", expected struct " + kName +
                                 " with 3 elements");
    if (v.size() > 3)
      throw types::JsonReadError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    // Braces evaluate their elements from left to right, so when several values are wrong, the
    // first one is reported. The length checks above make the three indexes valid.
    return {types::as_i64(v[0]), types::as_text(v[1]), types::as_text(v[2])};
  }
  if (!v.is_object()) types::throw_invalid_type(v, std::string("struct ") + kName);
  const types::ObjectReader r(v, kName);
  DownloadItem item;
  item.media_id = r.req_i64("media_id");
  item.url = r.req_text("url");
  item.filename = r.req_text("filename");
  return item;
}

std::vector<DownloadItem> read_download_items(const Json& v) {
  if (!v.is_array()) types::throw_invalid_type(v, "a sequence");
  std::vector<DownloadItem> out;
  out.reserve(v.size());
  // The first bad element throws and the whole list is dropped, so a download does not begin with
  // only some of its items understood.
  for (const auto& el : v) out.push_back(read_download_item(el));
  return out;
}

std::string sanitize_filename(std::string_view name) {
  // Controls go first, so that one placed between or before dots cannot shield them from the dot
  // loop below. The result is kept in a local because s is only a view into it.
  const std::string clean = without_controls(name);
  std::string_view s = clean;
  // Both separators count on every platform: "a/b\\c.jpg" written with one backslash gives
  // "c.jpg". A name ending in a separator leaves nothing and becomes "download".
  if (const auto sep = s.find_last_of("/\\"); sep != std::string_view::npos) s.remove_prefix(sep + 1);
  // Leading dots would hide the file or, as "..", name the folder above.
  for (;;) {
    // Trimming and dropping one dot alternate, because each can expose the other: " . .cat.jpg"
    // becomes ". .cat.jpg", then ".cat.jpg" and at last "cat.jpg". The loop ends since each round
    // removes a character.
    const auto trimmed = runtime::trim_unicode(s);
    if (trimmed.empty() || trimmed.front() != '.') {
      s = trimmed;
      break;
    }
    s = trimmed.substr(1);
  }
  return s.empty() ? "download" : within_name_limit(std::string(s));
}

std::string quota_stop_error(const std::string& body, std::uint32_t saved, std::uint32_t failed,
                             std::uint64_t requested) {
  Json v = types::parse_json_or_discarded(body);
  if (v.is_discarded()) v = Json{{"detail", body}};
  if (v.is_object()) {
    auto detail = v.find("detail");
    // target refers into v, so the counts land in the document that is written out. With saved 2,
    // failed 1 and requested 10, {"detail":{"limit":5}} becomes
    // {"detail":{"failed":1,"limit":5,"requested":10,"saved":2}}.
    Json& target = detail != v.end() && detail->is_object() ? *detail : v;
    target["saved"] = saved;
    target["failed"] = failed;
    target["requested"] = requested;
  }
  // The backend error is built only for its display text, which gives the "backend 429: " prefix;
  // callers throw the result as a plain message. Invalid UTF-8 is replaced while dumping, so
  // writing the text does not itself throw over a bad byte.
  return AppError::backend(429, v.dump(-1, ' ', false, Json::error_handler_t::replace)).display();
}

std::filesystem::path destination_folder(const std::string& dest_dir, bool may_be_missing) {
  const std::filesystem::path folder(dest_dir);
  if (!folder.is_absolute()) throw AppError::msg("The destination folder must be an absolute path: " + dest_dir);
  struct stat st {};
  // stat follows symbolic links, so a link that points to a folder is accepted as one.
  if (::stat(folder.c_str(), &st) != 0) {
    // A folder that cannot be made shows in the write into it.
    if (may_be_missing) return folder;
    throw AppError::msg("The destination folder does not exist: " + dest_dir);
  }
  if (!S_ISDIR(st.st_mode)) throw AppError::msg("The destination is not a folder: " + dest_dir);
  return folder;
}

}  // namespace qv::data
