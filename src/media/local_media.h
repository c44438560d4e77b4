#pragma once
// Serving local files to the main web view's media elements: "qvxmedia://localhost/" followed by
// the absolute path percent-encoded as one component, with byte ranges and at most 8 MiB per
// answer, only for files the catalog knows (staged, or of a job that is not archived).
//
// Pure apart from reading the one file and asking the catalog, so that tests can drive every
// answer; the scheme handler and the loopback listener both call it. Thread-safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/files.h"

namespace qv::media {

// What serving asks of the catalog. Implementations take the catalog lock for one query.
class MediaCatalog {
 public:
  virtual ~MediaCatalog() = default;
  virtual bool is_path_servable(const std::string& path) = 0;
};

struct ByteRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;  // inclusive; none: to the end of the file
};

// "bytes=START-" or "bytes=START-END" (one range, END >= START); anything else is none.
std::optional<ByteRange> parse_range(std::string_view header);

struct MediaRequest {
  std::string view_label;            // the requesting web view ("main" is the only one served)
  std::string target;                // the URI's path, still percent-encoded, query allowed
  std::optional<std::string> range;  // the Range header's value, when present
};

struct MediaResponse {
  int status = 500;
  std::vector<std::pair<std::string, std::string>> headers;  // in answer order
  std::string body;
  const std::string* header(std::string_view name) const;
};

inline constexpr std::uint64_t kMaxMediaAnswer = 8 * 1024 * 1024;
inline constexpr const char* kMainViewLabel = "main";

// The whole answer, body read into memory. `catalog` null means the shared state is not there.
MediaResponse serve_local_media(MediaCatalog* catalog, const MediaRequest& request);

// An answer whose body is still on disk: `length` bytes of `path` from `offset`. `cap_unranged`
// false lets a request without a usable range take the whole file (for a streaming listener).
struct MediaPlan {
  MediaResponse head;  // status and headers; body empty
  std::string path;
  std::shared_ptr<runtime::ReadFile> file;  // opened when the plan was made; null for no body
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
MediaPlan plan_local_media(MediaCatalog* catalog, const MediaRequest& request, bool cap_unranged = true);

// The path part of a "qvxmedia://host/..." URI (before any query or fragment), still encoded.
std::string media_target_of_uri(std::string_view uri);

}  // namespace qv::media
