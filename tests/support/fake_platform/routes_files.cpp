// The fake platform's routes that move files: gallery theme and covers, download allowance and
// figures, RAW links, ZIP exports, cloud imports, the camera root certificate, and a file host on
// object storage. Small in-memory state; tests that need exact answers script them instead.
#include <cctype>

#include "fake_platform/file_host.h"
#include "runtime/uuid.h"

namespace qv::test::fake {

namespace {

using nlohmann::json;

constexpr std::int64_t kDefaultDownloadLimit = 1000;
// The smallest valid ZIP archive: an end-of-central-directory record and nothing else.
const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');

struct Quota {
  std::int64_t limit = kDefaultDownloadLimit;
  std::int64_t used = 0;
};

struct FilesState {
  std::map<std::string, std::filesystem::path> hosted;  // by name
  std::map<std::string, json> themes;                   // by event
  std::map<std::string, json> covers;                   // by event
  std::map<std::string, Quota> quotas;                  // by event
  std::map<std::string, std::vector<json>> activity;    // by event: one entry per allowed download
  std::map<std::int64_t, json> raw_originals;           // by media id
  std::map<std::int64_t, json> exports;                 // by job id
  std::map<std::string, std::vector<json>> imports;     // by event
  std::int64_t next_id = 5000;
};

FilesState& state(FakePlatform& p) { return p.module_state<FilesState>("files"); }

// A storage key from a proposed file name: its extension, lower-cased, when it is plain.
std::string key_ext(const std::string& filename) {
  const auto dot = filename.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext;
  for (char ch : filename.substr(dot + 1)) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) return "";
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return ext.empty() ? "" : "." + ext;
}

void add_cover_routes(FakePlatform& p) {
  authed(p, "PUT", "/events/{}/gallery-theme", [](FakeCall& c, const FakeAccount&) {
    const json body = c.json();
    if (!body.is_object() || !body.contains("theme")) return c.reply(422, {{"detail", "theme required"}});
    std::lock_guard lock(c.platform.mutex());
    state(c.platform).themes[c.params[0]] = body["theme"];
    c.reply(200, {{"event_id", c.params[0]}, {"theme", body["theme"]}});
  });
  authed(p, "POST", "/events/{}/cover/upload-url", [](FakeCall& c, const FakeAccount&) {
    const auto filename = c.request.query("filename").value_or("");
    if (filename.empty()) return c.reply(422, {{"detail", "filename required"}});
    const std::string key = "covers/" + runtime::uuid_v4() + key_ext(filename);
    c.reply(200, {{"upload_url", c.platform.presigned_put_url(key)}, {"cover_image_key", key}, {"expires_in", 900}});
  });
  authed(p, "POST", "/events/{}/cover-from-media", [](FakeCall& c, const FakeAccount&) {
    const json body = c.json();
    if (!body.is_object() || !body.contains("media_id") || !body["media_id"].is_number_integer())
      return c.reply(422, {{"detail", "media_id required"}});
    json cover = {{"media_id", body["media_id"]},
                  {"cover_focal_x", body.value("focal_x", 0.5)},
                  {"cover_focal_y", body.value("focal_y", 0.5)},
                  {"cover_url", c.platform.object_url("media/" + std::to_string(body["media_id"].get<std::int64_t>()))}};
    std::lock_guard lock(c.platform.mutex());
    state(c.platform).covers[c.params[0]] = cover;
    c.reply(200, cover);
  });
}

void add_download_routes(FakePlatform& p) {
  authed(p, "POST", "/events/{}/media/{}/download", [](FakeCall& c, const FakeAccount& a) {
    std::lock_guard lock(c.platform.mutex());
    auto& s = state(c.platform);
    auto& q = s.quotas[c.params[0]];
    if (q.used >= q.limit)
      return c.reply(429, {{"detail",
                            {{"code", "download_limit_reached"},
                             {"message", "You have reached the download limit for this event."},
                             {"limit", q.limit},
                             {"actual", q.used}}}});
    ++q.used;
    s.activity[c.params[0]].push_back({{"user_id", a.user_id}, {"name", a.full_name}, {"media_id", to_id(c.params[1])}});
    c.reply(200, {{"allowed", true}, {"remaining", q.limit - q.used}});
  });
  authed(p, "GET", "/events/{}/download-quota", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    const auto q = state(c.platform).quotas[c.params[0]];
    c.reply(200, {{"limit", q.limit}, {"used", q.used}, {"remaining", q.limit - q.used}});
  });
  authed(p, "GET", "/events/{}/download-activity", [](FakeCall& c, const FakeAccount&) {
    const bool anonymize = c.request.query("anonymize") == "true";
    std::map<std::string, json> people;
    {
      std::lock_guard lock(c.platform.mutex());
      for (const auto& e : state(c.platform).activity[c.params[0]]) {
        auto& row = people[e["user_id"].get<std::string>()];
        if (row.is_null()) row = {{"name", anonymize ? json("Guest") : e["name"]}, {"count", 0}};
        row["count"] = row["count"].get<int>() + 1;
      }
    }
    json items = json::array();
    for (auto& [id, row] : people) items.push_back(row);
    c.reply(200, {{"items", items}, {"total", items.size()}});
  });
  authed(p, "GET", "/events/{}/media/{}/raw-original", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    auto& raws = state(c.platform).raw_originals;
    auto it = raws.find(to_id(c.params[1]));
    if (it == raws.end()) return c.reply(404, {{"detail", "No RAW original for this media"}});
    c.reply(200, it->second);
  });
  authed(p, "GET", "/camera-ingest/root-cert", [](FakeCall& c, const FakeAccount&) {
    c.answer = Answer::text(200, root_certificate(), "application/x-x509-ca-cert");
  });
}

void add_job_routes(FakePlatform& p) {
  authed(p, "POST", "/events/{}/gallery/export-zip", [](FakeCall& c, const FakeAccount&) {
    const json body = c.json();
    if (!body.is_object() || !body.contains("size") || !body["size"].is_string())
      return c.reply(422, {{"detail", "size required"}});
    std::lock_guard lock(c.platform.mutex());
    auto& s = state(c.platform);
    const std::int64_t id = ++s.next_id;
    const auto count = body.contains("media_ids") ? body["media_ids"].size() : 0;
    s.exports[id] = {{"id", id}, {"event_id", c.params[0]}, {"status", "queued"}, {"size", body["size"]},
                     {"media_count", count}, {"skipped_count", 0}};
    c.reply(202, s.exports[id]);
  });
  // Each look moves the job on: queued → processing → ready.
  authed(p, "GET", "/events/{}/gallery/export-zip/{}", [](FakeCall& c, const FakeAccount&) {
    std::unique_lock lock(c.platform.mutex());
    auto& jobs = state(c.platform).exports;
    auto it = jobs.find(to_id(c.params[1]));
    if (it == jobs.end() || (*it).second["event_id"] != c.params[0]) return c.reply(404, {{"detail", "Not Found"}});
    json& job = it->second;
    if (job["status"] == "queued") {
      job["status"] = "processing";
    } else if (job["status"] == "processing") {
      const std::string key = "exports/" + std::to_string(job["id"].get<std::int64_t>()) + ".zip";
      job["status"] = "ready";
      job["byte_size"] = kEmptyZip.size();
      job["download_url"] = c.platform.object_url(key);
      const json answer = job;
      lock.unlock();
      c.platform.store_object(key, kEmptyZip);
      return c.reply(200, answer);
    }
    c.reply(200, job);
  });

  authed(p, "POST", "/events/{}/import-from-link", [](FakeCall& c, const FakeAccount&) {
    const json body = c.json();
    if (!body.is_object() || !body.contains("url") || !body["url"].is_string() || body["url"].get<std::string>().empty())
      return c.reply(422, {{"detail", {{"code", "invalid_link"}, {"message", "Paste a share link."}}}});
    const std::string url = body["url"];
    const char* provider = url.find("dropbox") != std::string::npos   ? "dropbox"
                           : url.find("onedrive") != std::string::npos ? "onedrive"
                                                                      : "google_drive";
    std::lock_guard lock(c.platform.mutex());
    auto& s = state(c.platform);
    json record = {{"id", ++s.next_id}, {"provider", provider}, {"status", "running"}, {"source_url", url},
                   {"total_imported", 0}, {"total_failed", 0}, {"keep_synced", false}};
    s.imports[c.params[0]].push_back(record);
    c.reply(201, record);
  });
  authed(p, "GET", "/events/{}/imports", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    c.reply(200, {{"items", json(state(c.platform).imports[c.params[0]])}});
  });
  auto find_import = [](FakeCall& c) -> json* {
    for (auto& r : state(c.platform).imports[c.params[0]])
      if (r["id"] == to_id(c.params[1])) return &r;
    return nullptr;
  };
  authed(p, "GET", "/events/{}/imports/{}", [find_import](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    json* r = find_import(c);
    if (!r) return c.reply(404, {{"detail", "Not Found"}});
    c.reply(200, *r);
  });
  authed(p, "POST", "/events/{}/imports/{}/cancel", [find_import](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    json* r = find_import(c);
    if (!r) return c.reply(404, {{"detail", "Not Found"}});
    if ((*r)["status"] == "running" || (*r)["status"] == "queued") (*r)["status"] = "cancelled";
    c.reply(200, *r);
  });
}

}  // namespace

std::string host_file(FakePlatform& platform, const std::string& name, const std::filesystem::path& path) {
  {
    std::lock_guard lock(platform.mutex());
    state(platform).hosted[name] = path;
  }
  std::string segment;
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char ch : name) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      segment += static_cast<char>(ch);
    } else {
      segment += '%';
      segment += kHex[ch >> 4];
      segment += kHex[ch & 15];
    }
  }
  return platform.storage_origin() + "/files/" + segment;
}

void set_raw_original(FakePlatform& platform, std::int64_t media_id, const nlohmann::json& answer) {
  std::lock_guard lock(platform.mutex());
  state(platform).raw_originals[media_id] = answer;
}

void set_download_limit(FakePlatform& platform, const std::string& event_id, std::int64_t limit) {
  std::lock_guard lock(platform.mutex());
  state(platform).quotas[event_id].limit = limit;
}

std::string root_certificate() {
  return "-----BEGIN CERTIFICATE-----\n"
         "TUlJQmZha2UtcXVvcnZhbmUtY2FtZXJhLWluZ2VzdC1yb290LWNlcnRpZmljYXRl\n"
         "-----END CERTIFICATE-----\n";
}

void add_routes_files(FakePlatform& platform) {
  add_cover_routes(platform);
  add_download_routes(platform);
  add_job_routes(platform);
  platform.storage_route("GET", "/files/{}", [](FakeCall& c) {
    std::filesystem::path path;
    {
      std::lock_guard lock(c.platform.mutex());
      auto& hosted = state(c.platform).hosted;
      auto it = hosted.find(c.params[0]);
      if (it == hosted.end())
        return void(c.answer = Answer::text(404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml"));
      path = it->second;
    }
    c.answer = Answer::from_file(200, path);
  });
}

}  // namespace qv::test::fake
