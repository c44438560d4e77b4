/*
 * Answers settings from environment variables and file-type questions from one constant table.
 * Apart from HOME, the variables are read through env_utf8, which treats text that is not valid
 * UTF-8 as unset, so the fallback of the calling function takes over. The extension lookups go
 * through find_ext, which normalizes the extension first, and each lookup picks its own answer for
 * an unknown one. Nothing is cached between calls.
 */
#include "config/config.h"

#include <array>
#include <cstdlib>

#include "runtime/text.h"

namespace qv::config {

// The lead byte gives the number n of continuation bytes and the first bits of the code point;
// each continuation byte then adds six bits. C3 A9 gives n = 1 and cp = 3, then 3 * 64 + 0x29 =
// 0xE9. Empty text is valid.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // The last byte needed sits at i + n, so a sequence cut short by the end of the text is
    // refused before the loop reads past it.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses code points written longer than necessary, those above 0x10FFFF and the surrogates.
    // C0 AF decodes to 0x2F, which is below 0x80 and so fails for n = 1.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::optional<std::filesystem::path> app_folder(const char* xdg_variable, const char* under_home) {
  std::filesystem::path base;
  // An empty or relative value is passed over and HOME is tried, as if the variable were unset.
  if (auto xdg = env_utf8(xdg_variable); xdg && !xdg->empty() && xdg->front() == '/') {
    base = *xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / under_home;
  } else {
    return std::nullopt;
  }
  return base / kAppIdentifier;
}

std::optional<std::string> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

namespace {
std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

struct ExtRow {
  const char* ext;
  bool allowed;
  const char* media_type;
  const char* content_type;
  const char* cover_type;  // nullptr: none
};

// The array size must equal the number of rows: a spare element would have a null ext, which
// find_ext cannot compare with.
constexpr std::array<ExtRow, 21> kExtTable{{
    {"jpg", true, "photo", "image/jpeg", "image/jpeg"},
    {"jpeg", true, "photo", "image/jpeg", "image/jpeg"},
    {"png", true, "photo", "image/png", "image/png"},
    {"mp4", true, "video", "video/mp4", "video/mp4"},
    {"mov", true, "video", "video/quicktime", "video/quicktime"},
    {"m4v", true, "video", "video/quicktime", "video/x-m4v"},
    {"cr3", true, "raw", "application/octet-stream", nullptr},
    {"cr2", true, "raw", "application/octet-stream", nullptr},
    {"nef", true, "raw", "application/octet-stream", nullptr},
    {"arw", true, "raw", "application/octet-stream", nullptr},
    {"dng", true, "raw", "application/octet-stream", nullptr},
    {"raf", true, "raw", "application/octet-stream", nullptr},
    {"orf", true, "raw", "application/octet-stream", nullptr},
    {"rw2", true, "raw", "application/octet-stream", nullptr},
    {"pef", true, "raw", "application/octet-stream", nullptr},
    {"srw", true, "raw", "application/octet-stream", nullptr},
    {"3fr", true, "raw", "application/octet-stream", nullptr},
    {"webp", false, "photo", "image/jpeg", "image/webp"},
    {"heic", false, "photo", "image/jpeg", "image/heic"},
    {"heif", false, "photo", "image/jpeg", "image/heif"},
    {"webm", false, "photo", "image/jpeg", "video/webm"},
}};

// The result points into the constant table, so it stays valid; nullptr means an unknown
// extension. ".JPG" finds the "jpg" row.
const ExtRow* find_ext(std::string_view ext) {
  const std::string norm = normalize_ext(ext);
  for (const auto& row : kExtTable)
    if (norm == row.ext) return &row;
  return nullptr;
}
}  // namespace

std::string api_base() {
  auto v = env_utf8("QUORVANE_API_BASE");
  return strip_trailing_slashes(v ? *v : std::string(kBuiltinApiBase));
}

std::uint32_t upload_concurrency() {
  constexpr std::uint32_t kDefault = 16;
  auto v = env_utf8("QUORVANE_UPLOAD_CONCURRENCY");
  if (!v) return kDefault;
  std::string_view s = runtime::trim(*v, runtime::kAsciiSpace);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefault;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefault;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: 18446744073709551615 still parses and is capped at 32
    // below, while 18446744073709551616 gives the default 16.
    if (n > (UINT64_MAX - digit) / 10) return kDefault;
    n = n * 10 + digit;
  }
  // A number out of range is clamped, not refused: 0 gives 1 and 40 gives 32, whereas "-3" and
  // "8x" have already returned 16.
  if (n == 0) return 1;
  if (n > 32) return 32;
  return static_cast<std::uint32_t>(n);
}

std::optional<std::string> google_desktop_client_id() {
  if (auto v = env_utf8("QUORVANE_GOOGLE_DESKTOP_CLIENT_ID")) {
    std::string_view t = runtime::trim(*v, runtime::kAsciiSpace);
    if (!t.empty()) return std::string(t);
  }
  return std::string(kBuiltinGoogleDesktopClientId);
}

std::string web_origin() {
  auto v = env_utf8("QUORVANE_WEB_ORIGIN");
  // Unlike in api_base, a variable set to empty text counts as unset here.
  return strip_trailing_slashes(v && !v->empty() ? *v : std::string(kBuiltinWebOrigin));
}

// Only ASCII letters are folded: no non-ASCII character lower-cases into a table entry, so the
// lookups answer exactly as with full Unicode folding.
std::string normalize_ext(std::string_view ext) {
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  std::string out(ext);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_allowed_ext(std::string_view ext) {
  const ExtRow* row = find_ext(ext);
  // Having a row is not enough: "heic" has types in the table but is not allowed.
  return row && row->allowed;
}

const char* media_type_for_ext(std::string_view ext) {
  const ExtRow* row = find_ext(ext);
  return row ? row->media_type : "photo";
}

const char* content_type_for_ext(std::string_view ext) {
  const ExtRow* row = find_ext(ext);
  return row ? row->content_type : "image/jpeg";
}

std::optional<std::string> cover_content_type_for_ext(std::string_view ext) {
  const ExtRow* row = find_ext(ext);
  // Raw formats have a row without a cover type, so they give none, just as an unknown extension
  // does.
  if (!row || !row->cover_type) return std::nullopt;
  return std::string(row->cover_type);
}

}  // namespace qv::config
