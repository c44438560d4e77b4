/*
 * Answers requests for local media with an HTTP-style status, headers and a byte range.
 * plan_local_media makes the decisions: it checks the webview and the decoded path, opens the file
 * and turns the range into an offset and a length. serve_local_media asks for a capped plan and
 * reads those bytes into memory. The plan carries the open file, so the bytes come from the same
 * file whose size was measured, even if the path is replaced meanwhile.
 */
#include "media/local_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "runtime/log.h"
#include "config/config.h"
#include "runtime/text.h"

namespace qv::media {

namespace {

// The whole text must be a number: "+5" gives 5, while "", "+", "-5", "12x" and values beyond 64
// bits give none.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Accepts tab and printable ASCII only. The cast matters because a plain char may be negative for
// bytes above 0x7f.
bool header_chars_ok(std::string_view v) {
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  return true;
}

MediaPlan error_plan(int status) {
  MediaPlan p;
  p.head.status = status;
  return p;
}

// The directory part is cut first so that a dot in it does not count: "/a.b/c" gives an empty
// string, "/a/B.JPG" gives "jpg".
std::string extension_of(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

}  // namespace

const std::string* MediaResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

// Understands a single range with a start: "bytes=0-99" and "bytes=5-" parse, while "bytes=-500",
// lists and reversed ranges give none. The planner then treats the request as if it had no range,
// not as an error.
std::optional<ByteRange> parse_range(std::string_view header) {
  std::string_view s = runtime::trim(header, runtime::kAsciiSpace);
  constexpr std::string_view kUnit = "bytes=";
  if (s.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  s.remove_prefix(kUnit.size());
  if (s.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = runtime::trim(s.substr(0, dash), runtime::kAsciiSpace);
  const std::string_view second = runtime::trim(s.substr(dash + 1), runtime::kAsciiSpace);
  const auto start = parse_u64(first);
  if (!start) return std::nullopt;
  if (second.empty()) return ByteRange{*start, std::nullopt};
  const auto end = parse_u64(second);
  if (!end || *end < *start) return std::nullopt;
  return ByteRange{*start, *end};
}

std::string media_target_of_uri(std::string_view uri) {
  if (const auto colon = uri.find(':'); colon != std::string_view::npos) uri.remove_prefix(colon + 1);
  if (uri.substr(0, 2) == "//") {
    uri.remove_prefix(2);
    const auto slash = uri.find_first_of("/?#");
    uri = slash == std::string_view::npos ? std::string_view{} : uri.substr(slash);
  }
  if (const auto q = uri.find_first_of("?#"); q != std::string_view::npos) uri = uri.substr(0, q);
  return std::string(uri);
}

MediaPlan plan_local_media(MediaCatalog* catalog, const MediaRequest& request, bool cap_unranged) {
  auto log = log::get("commands");
  if (request.view_label != kMainViewLabel) {
    log->warn("qvxmedia: refused request from webview '{}'", request.view_label);
    return error_plan(403);
  }
  std::string_view target = request.target;
  // The query is cut before decoding, so an encoded "?" or "#" in a file name survives. Literal
  // leading slashes are dropped next, so an absolute path must have its first slash encoded:
  // "/%2Fhome%2Fa.jpg" becomes "/home/a.jpg".
  if (const auto q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  if (target.empty()) return error_plan(400);
  std::string path = runtime::percent_decode(target);
  // A NUL would cut the path short when the file is opened: no file can have such a name.
  if (!config::is_valid_utf8(path) || path.find('\0') != std::string::npos) return error_plan(400);
  if (!catalog) return error_plan(500);
  if (!catalog->is_path_servable(path)) {
    log->warn("qvxmedia: refused non-servable path");
    return error_plan(403);
  }
  // Only what a scan could have staged or queued: an absolute path of an importable file type.
  if (path.front() != '/' || !config::is_allowed_ext(extension_of(path))) {
    log->warn("qvxmedia: refused path that no scan produces");
    return error_plan(403);
  }
  const std::string content_type = config::content_type_for_ext(extension_of(path));

  // The file named, never a link's target, and only a regular file: a FIFO or device must not
  // hold the worker, and what the catalog lists is checked on the descriptor that is read.
  auto file = std::make_shared<runtime::ReadFile>(runtime::ReadFile::open(path, runtime::ReadFile::Links::Refuse));
  if (!*file) {
    if (file->error_code() == ELOOP) {
      log->warn("qvxmedia: refused a symbolic link");
      return error_plan(403);
    }
    return error_plan(404);
  }
  const auto size = file->size();

  MediaPlan plan;
  plan.path = std::move(path);
  plan.file = std::move(file);
  auto& h = plan.head.headers;
  // An empty file is answered before the range is looked at, because size - 1 below would wrap
  // round at zero.
  if (size == 0) {
    plan.head.status = 200;
    h = {{"Content-Type", content_type}, {"Accept-Ranges", "bytes"}, {"Content-Length", "0"}};
    return plan;
  }

  std::uint64_t start = 0;
  std::uint64_t last = 0;
  bool partial = false;
  std::optional<ByteRange> range;
  // An unreadable header is ignored, and the request goes on as an unranged one.
  if (request.range && header_chars_ok(*request.range)) range = parse_range(*request.range);
  if (range) {
    if (range->start >= size) {
      plan.head.status = 416;
      h = {{"Content-Range", "bytes */" + std::to_string(size)}};
      plan.path.clear();
      return plan;
    }
    start = range->start;
    // Both ends are inclusive. With 1000 bytes, "bytes=900-5000" is clamped to 900-999, a length
    // of 100; the start check above guarantees that last is not below start.
    last = range->end ? std::min(*range->end, size - 1) : size - 1;
    // A longer range is shortened, not refused; Content-Range tells the client where the answer
    // really ends.
    if (last - start >= kMaxMediaAnswer) last = start + kMaxMediaAnswer - 1;
    partial = true;
  } else if (cap_unranged) {
    // A file of exactly the cap still goes out whole as 200; one byte more makes it a 206 although
    // no range was asked for.
    last = std::min(size, kMaxMediaAnswer) - 1;
    partial = size > kMaxMediaAnswer;
  } else {
    last = size - 1;
  }
  plan.offset = start;
  plan.length = last - start + 1;
  plan.head.status = partial ? 206 : 200;
  h = {{"Content-Type", content_type},
       {"Accept-Ranges", "bytes"},
       {"Content-Length", std::to_string(plan.length)}};
  if (partial)
    h.emplace_back("Content-Range",
                   "bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" + std::to_string(size));
  return plan;
}

MediaResponse serve_local_media(MediaCatalog* catalog, const MediaRequest& request) {
  MediaPlan plan = plan_local_media(catalog, request, true);
  // Nothing to read, as for an empty file, so the head is the whole answer.
  if (plan.length == 0 || !plan.file) return std::move(plan.head);
  const int fd = plan.file->fd();
  std::string body;
  // The cap bounds this allocation, and running out of memory becomes a 500 instead of an
  // exception for the caller.
  try {
    body.resize(plan.length);
  } catch (const std::bad_alloc&) {
    return MediaResponse{500, {}, {}};
  }
  std::uint64_t got = 0;
  while (got < plan.length) {
    // pread may return fewer bytes than asked, so the loop continues from what it has. It takes
    // its own offset and leaves the descriptor's position alone. An interrupted call is retried;
    // end of file or another error ends the loop with got short.
    const ssize_t n = ::pread(fd, body.data() + got, plan.length - got, static_cast<off_t>(plan.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  // Releases the plan's hold on the file; fd must not be used after this.
  plan.file.reset();
  // The file shrank since its size was read: a shorter answer would claim bytes it lacks.
  if (got != plan.length) return MediaResponse{500, {}, {}};
  MediaResponse r = std::move(plan.head);
  r.body = std::move(body);
  return r;
}

}  // namespace qv::media
