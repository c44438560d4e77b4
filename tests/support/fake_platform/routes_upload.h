#pragma once
// The fake platform's upload routes: upload URLs and completion of single-request uploads, and
// multipart uploads (create, part URLs, completion by assembling the stored parts, abort).
//
// What it tolerates, as the real platform must for the engine's crash safety: a completion call
// repeated for a media that is already complete answers as the first one did and stores nothing
// twice; upload URLs and multipart uploads that are never completed (the client crashed or started
// afresh) are simply left open. A completion is refused (400) unless the stored bytes match the
// announced size and, for multipart, every part is stored with the ETag listed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_platform/fake_platform.h"

namespace qv::test::fake {

struct FakeMedia {
  std::int64_t id = 0;
  std::string event_id;
  std::string filename;
  std::string media_type;
  std::optional<std::int64_t> album_id;
  bool multipart = false;
  std::string upload_id;  // multipart only
  bool aborted = false;
  bool completed = false;
  int completion_calls = 0;  // successful ones, repeats included
  std::uint64_t size = 0;
  std::string sha256;  // of the assembled object, once completed
  // As the gallery shows it.
  std::string created_at;
  std::uint32_t width = 0, height = 0;  // 0: not known
  bool has_raw = false;                 // a camera RAW original is paired with it
  std::string raw_filename;
  std::string picture;        // its thumbnail as a data: URL, once made
  bool picture_made = false;  // tried already (a file that is no picture has none)
};

struct UploadSettings {
  bool multipart_routes = true;             // false: create answers 404
  std::uint64_t part_size = 64ull << 20;    // the geometry the platform hands out
  // A completion that succeeded waits this long before answering (a client that dies meanwhile
  // never learns that its media is complete).
  std::chrono::milliseconds hold_after_complete{0};
};

void set_upload_settings(FakePlatform& platform, UploadSettings settings);
std::vector<FakeMedia> media(FakePlatform& platform);
// Completed media, by file name.
std::vector<FakeMedia> completed_media(FakePlatform& platform, const std::string& filename);
// The event's completed media as the gallery lists them, in upload order: id, type, file name,
// size and date, the stored file's URL, and a thumbnail. The page shows pictures only from https:
// and data: URLs and the fake serves plain http, so the thumbnail of a stored JPEG or PNG is a
// small JPEG made of it, as a data URL.
std::vector<nlohmann::json> gallery_items(FakePlatform& platform, const std::string& event_id);

}  // namespace qv::test::fake
