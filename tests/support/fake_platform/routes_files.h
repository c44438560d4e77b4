#pragma once
// The fake platform's files: files on disk served by its object storage (GET /files/{name}),
// streamed so that a download of any size costs no memory, and the knobs of its download routes.
// Thread-safe (module state under platform.mutex()).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fake_platform/fake_platform.h"

namespace qv::test::fake {

// Serves `path` at the returned URL until the platform ends. `name` becomes one path segment.
std::string host_file(FakePlatform& platform, const std::string& name, const std::filesystem::path& path);

// What GET /events/{}/media/{id}/raw-original answers for a media id (404 for others).
void set_raw_original(FakePlatform& platform, std::int64_t media_id, const nlohmann::json& answer);

// Downloads allowed per event before the allowance check answers 429 (default 1000).
void set_download_limit(FakePlatform& platform, const std::string& event_id, std::int64_t limit);

// The body of GET /camera-ingest/root-cert.
std::string root_certificate();

}  // namespace qv::test::fake
