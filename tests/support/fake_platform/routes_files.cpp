// The fake platform's routes that move files: gallery theme and covers, download allowance and
// figures, RAW links, ZIP exports built of the event's stored files, cloud imports that bring
// photos in, the camera root certificate, and a file host on object storage. State in the
// library; tests that need exact answers script them instead.
#include <cctype>

#include "fake_platform/routes_files.h"
#include "fake_platform/library.h"
#include "fake_platform/pictures.h"
#include "media/preview_image.h"
#include "runtime/uuid.h"

namespace qv::test::fake {

namespace {

// Past this many bytes an export leaves the rest out (counted as skipped): the fake holds
// archives in memory.
constexpr std::size_t kZipBudget = std::size_t(256) << 20;

// A storage key from a proposed file name: its extension, lower-cased, when it is plain.
std::string key_ext(const std::string& filename) {
  // Only the part after the last dot counts: "Photo.JPG" gives ".jpg" and "a.tar.gz" gives ".gz".
  // A name with no dot, or one ending in a dot, gives an empty string, so the key simply has no
  // extension.
  const auto dot = filename.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext;
  for (char ch : filename.substr(dot + 1)) {
    // One odd character drops the whole extension, which keeps slashes and spaces out of the key.
    // The cast matters because isalnum and tolower are undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(ch))) return "";
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return ext.empty() ? "" : "." + ext;
}

bool is_raw_type(const FakeMedia& m) { return m.media_type == "raw"; }

void add_cover_routes(FakePlatform& p) {
  authed(p, "PUT", "/events/{}/gallery-theme", [](FakeCall& c, const FakeAccount& a) {
    Json body = c.json();
    if (!body.is_object() || !body.contains("theme")) return c.reply(422, {{"detail", "theme required"}});
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    // An event the caller can't see is left untouched and still gets the 200 below, echoing the
    // theme; the 403 is only for those who see the event but may not manage it.
    if (FakeEvent* e = visible_event(lib, c.params[0], a.user_id)) {
      if (!can_manage(*e, a.user_id)) return c.reply(403, {{"detail", "Only a manager can change the gallery design."}});
      e->detail["gallery_theme"] = body["theme"];
    }
    c.reply(200, {{"event_id", c.params[0]}, {"gallery_theme", body["theme"]}});
  });
  authed(p, "POST", "/events/{}/cover/upload-url", [](FakeCall& c, const FakeAccount&) {
    const auto filename = c.request.query("filename").value_or("");
    if (filename.empty()) return c.reply(422, {{"detail", "filename required"}});
    // A fresh uuid for each call keeps two covers with the same file name apart. Nothing is
    // written to the library here; the caller gets the key and the URL to upload to.
    const std::string key = "covers/" + runtime::uuid_v4() + key_ext(filename);
    c.reply(200, {{"upload_url", c.platform.presigned_put_url(key)}, {"cover_image_key", key}, {"expires_in", 900}});
  });
  authed(p, "POST", "/events/{}/cover-from-media", [](FakeCall& c, const FakeAccount& a) {
    Json body = c.json();
    if (!body.is_object() || !body.contains("media_id") || !body["media_id"].is_number_integer())
      return c.reply(422, {{"detail", "media_id required"}});
    const auto id = body["media_id"].get<std::int64_t>();
    // Fetched before the id is checked, so this relies on media_items giving an entry even for an
    // id the library doesn't know; the 404 below then turns that id away.
    const auto item = media_items(c.platform, {id})[0];
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    auto known = lib.media.find(id);
    // Media of another event gets the same 404 as an id that doesn't exist.
    if (known == lib.media.end() || known->second.event_id != c.params[0])
      return c.reply(404, {{"detail", "No such media in this event"}});
    // Without a focal point the cover is centred, at 0.5 by 0.5.
    Json cover = {{"media_id", id}, {"cover_focal_x", body.value("focal_x", 0.5)}, {"cover_focal_y", body.value("focal_y", 0.5)}};
    if (item.contains("thumbnail")) cover["cover_image_url"] = item["thumbnail"];
    if (FakeEvent* e = visible_event(lib, c.params[0], a.user_id); e && item.contains("thumbnail")) {
      e->item["cover_image_url"] = item["thumbnail"];
      e->detail["cover_media_id"] = id;
    }
    c.reply(200, cover);
  });
}

void add_download_routes(FakePlatform& p) {
  authed(p, "POST", "/events/{}/media/{}/download", [](FakeCall& c, const FakeAccount& a) {
    std::lock_guard lock(c.platform.mutex());
    // Indexing creates the entry for an event not seen before, so it starts with the default
    // allowance.
    auto& st = library(c.platform).per_event[c.params[0]];
    // The check and the increment share one lock, so two calls at once can't both take the last
    // download. With a limit of 3, three calls answer remaining 2, 1 and 0, and the fourth gets
    // 429 with actual 3.
    if (st.downloads_used >= st.download_limit)
      return c.reply(429, {{"detail",
                            {{"code", "download_limit_reached"},
                             {"message", "You have reached the download limit for this event."},
                             {"limit", st.download_limit},
                             {"actual", st.downloads_used}}}});
    ++st.downloads_used;
    // Only downloads that passed the allowance are logged, and download-activity builds its rows
    // from this log. A photographer is logged as "owner", which that route counts as staff.
    st.download_log.push_back({{"user_id", a.user_id}, {"name", a.full_name.empty() ? a.email : a.full_name},
                               {"user_role", a.role == "photographer" ? "owner" : a.role},
                               {"media_id", to_id(c.params[1])}, {"at", now_text()}});
    c.reply(200, {{"allowed", true}, {"remaining", st.download_limit - st.downloads_used}});
  });
  authed(p, "GET", "/events/{}/download-quota", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    const auto& st = library(c.platform).per_event[c.params[0]];
    c.reply(200, {{"limit", st.download_limit}, {"used", st.downloads_used}, {"remaining", st.download_limit - st.downloads_used}});
  });
  // Who downloaded: the seeded clients and everyone whose download the allowance let through.
  authed(p, "GET", "/events/{}/download-activity", [](FakeCall& c, const FakeAccount&) {
    // A missing parameter compares unequal, so each of these options is off unless the query has
    // exactly this value.
    const bool anonymize = c.request.query("anonymize") == "true";
    const bool staff = c.request.query("include_staff") == "true";
    const bool by_last = c.request.query("sort") == "last";
    std::vector<Json> rows;
    {
      std::lock_guard lock(c.platform.mutex());
      const auto& st = library(c.platform).per_event[c.params[0]];
      // A copy, so the filtering, sorting and renaming below never change the seeded clients.
      rows = st.download_clients;
      // One entry per user, with the set dropping repeats: a user who downloaded media 5, 5 and 7
      // ends with download_count 3 and distinct_media_count 2.
      std::map<std::string, std::pair<Json, std::set<std::int64_t>>> logged;
      for (const auto& e : st.download_log) {
        auto& [row, media] = logged[e["user_id"].get<std::string>()];
        // A new map entry holds a null row, so the user's first logged download fills it in; the
        // name and role stay as they were then.
        if (row.is_null())
          row = {{"user_id", e["user_id"]}, {"display_name", e["name"]}, {"user_role", e["user_role"]}, {"download_count", 0}};
        row["download_count"] = row["download_count"].get<int>() + 1;
        // The log is appended to in order, so the last entry to write here is the user's latest
        // download.
        row["last_download_at"] = e["at"];
        media.insert(e["media_id"].get<std::int64_t>());
        row["distinct_media_count"] = media.size();
      }
      for (auto& [id, entry] : logged) rows.push_back(entry.first);
    }
    // Staff rows go before anything is counted, so neither total includes them unless
    // include_staff is set. A row without a role counts as an attendee and stays.
    std::erase_if(rows, [staff](const Json& r) {
      const std::string role = r.value("user_role", "attendee");
      return !staff && (role == "owner" || role == "editor" || role == "admin");
    });
    // Highest first. Times are compared as text, and a row without one sorts last. The stable sort
    // keeps seeded clients ahead of logged ones on a tie.
    std::stable_sort(rows.begin(), rows.end(), [by_last](const Json& x, const Json& y) {
      if (by_last) return x.value("last_download_at", "") > y.value("last_download_at", "");
      return x.value("download_count", 0) > y.value("download_count", 0);
    });
    std::int64_t downloads = 0;
    for (auto& r : rows) downloads += r.value("download_count", std::int64_t{0});
    // Numbered after sorting, so "Guest 1" is the first attendee in this order and may be someone
    // else under another sort. Other roles keep their name and user_id.
    if (anonymize) {
      int n = 0;
      for (auto& r : rows)
        if (r.value("user_role", "attendee") == "attendee") {
          r["display_name"] = "Guest " + std::to_string(++n);
          r.erase("user_id");
        }
    }
    // Taken before paging, so the totals describe the whole list and not just the page sent back.
    const std::size_t total = rows.size();
    c.reply(200, {{"total_clients", total}, {"total_downloads", downloads}, {"clients", page_of(c.request, rows)}});
  });
  authed(p, "GET", "/events/{}/media/{}/raw-original", [](FakeCall& c, const FakeAccount&) {
    const auto id = to_id(c.params[1]);
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    // An answer given through set_raw_original wins over the media's own file.
    if (auto it = lib.raw_originals.find(id); it != lib.raw_originals.end()) return c.reply(200, it->second);
    // A RAW file uploaded by itself is its own original.
    auto m = lib.media.find(id);
    if (m != lib.media.end() && m->second.completed && is_raw_type(m->second) && !m->second.multipart)
      return c.reply(200, {{"download_url", c.platform.object_url(media_key(id))}, {"filename", m->second.filename}});
    c.reply(404, {{"detail", "No RAW original for this media"}});
  });
  authed(p, "GET", "/camera-ingest/root-cert", [](FakeCall& c, const FakeAccount&) {
    // Set directly because the body is certificate text, while reply sends JSON.
    c.answer = Answer::text(200, root_certificate(), "application/x-x509-ca-cert");
  });
}

// The archive of a ready export: the event's files (or the chosen ones) as they are stored, or
// photos larger than 1600 pixels made that size for "web", until the budget runs out.
Json build_export(FakePlatform& p, Json job) {
  std::vector<std::int64_t> ids;
  // Missing or empty media_ids means the whole gallery, the same choice the export-zip route makes
  // when it counts the files.
  if (job.contains("media_ids") && job["media_ids"].is_array() && !job["media_ids"].empty())
    for (const auto& m : job["media_ids"]) ids.push_back(m);
  else ids = gallery_ids(p, job["event_id"].get<std::string>());
  const bool web = job["size"] == "web";
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t total = 0, skipped = 0;
  for (auto id : ids) {
    std::string name;
    bool video = false;
    {
      // Held only for the lookup, so loading and shrinking pictures doesn't block other calls.
      std::lock_guard lock(p.mutex());
      auto& lib = library(p);
      auto m = lib.media.find(id);
      if (m == lib.media.end() || !m->second.completed || m->second.multipart) {
        ++skipped;
        continue;
      }
      // A file without a name still needs one in the archive: id 12 becomes "media-12".
      name = m->second.filename.empty() ? "media-" + std::to_string(id) : m->second.filename;
      video = m->second.media_type.find("video") != std::string::npos;
    }
    const auto stored = p.object(media_key(id));
    if (!stored) {
      ++skipped;
      continue;
    }
    std::string bytes = stored->bytes;
    const auto size = image_size(bytes);
    // The longer side decides: 2400 by 1600 is shrunk, while 1600 by 1200 goes in byte for byte.
    // Bytes with no readable image size are also left alone.
    if (web && !video && size && std::max(size->first, size->second) > 1600) {
      try {
        // The name changes only once the preview exists, so a throw leaves both bytes and name as
        // stored. On success "IMG_1.png" becomes "IMG_1.jpg", to match the new format.
        const auto smaller = media::make_preview_jpeg(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 1600, media::PreviewLimits{});
        bytes.assign(smaller.begin(), smaller.end());
        const auto dot = name.rfind('.');
        name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".jpg";
      } catch (const std::exception&) {
        // not a picture: as it is
      }
    }
    // A file that doesn't fit is skipped but the loop goes on, so a smaller one may still get in:
    // at 200 MiB a 100 MiB file is left out, then a 50 MiB one brings the total to 250. Shrunk
    // pictures count at their new size.
    if (total + bytes.size() > kZipBudget) {
      ++skipped;
      continue;
    }
    // Must come before the move below, which leaves bytes without its content.
    total += bytes.size();
    files.emplace_back(std::move(name), std::move(bytes));
  }
  const std::string key = "exports/" + std::to_string(job["id"].get<std::int64_t>()) + ".zip";
  const std::string zip = zip_archive(files);
  // Stored before the job is marked ready, so a download_url handed out already has its archive
  // behind it.
  p.store_object(key, zip);
  job["status"] = "ready";
  // Replaces the count of files asked for with the count packed: 10 asked for with 2 left out
  // gives 8 here and 2 skipped.
  job["media_count"] = files.size();
  job["skipped_count"] = skipped;
  job["byte_size"] = zip.size();
  job["download_url"] = p.object_url(key);
  job["completed_at"] = now_text();
  return job;
}

// The order matters: "onedrive" contains "drive", so the broad Google Drive test has to come last.
// A null result makes the import route answer 422.
const char* provider_of(const std::string& url) {
  if (url.find("dropbox") != std::string::npos) return "dropbox_link";
  if (url.find("1drv") != std::string::npos || url.find("onedrive") != std::string::npos) return "onedrive_link";
  if (url.find("photos.app.goo.gl") != std::string::npos || url.find("photos.google") != std::string::npos)
    return "google_photos_link";
  if (url.find("drive") != std::string::npos) return "google_drive_link";
  return nullptr;
}

// With 12 photos in steps of 4, the first look only starts the import, the next three bring in 4
// each, and the fourth look answers "complete".
constexpr int kImportBatch = 4;
constexpr int kImportSize = 12;

// Each look at a running import brings the next few photos into the event, until all are in.
Json advance_import(FakePlatform& p, const std::string& event_id, std::int64_t id) {
  // Works in three steps: claim a batch under the lock, make the photos without it, then lock
  // again to record the end. Raising total_imported at the claim gives two looks at once different
  // batches.
  Json record;
  int from = 0;
  {
    std::lock_guard lock(p.mutex());
    for (auto& r : library(p).per_event[event_id].imports)
      if (r["id"] == id) {
        if (r["status"] == "queued") {
          r["status"] = "running";
          r["total_expected"] = kImportSize;
        } else if (r["status"] == "running") {
          from = r["total_imported"].get<int>();
          r["total_imported"] = std::min(from + kImportBatch, kImportSize);
        }
        record = r;
      }
  }
  // Nothing to make when the import is unknown (null), has only just started, or is already
  // complete or cancelled.
  if (record.is_null() || record["status"] != "running" || record["total_imported"].get<int>() == from) return record;
  for (int n = from; n < record["total_imported"].get<int>(); ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "CLOUD_%04d.JPG", n + 1);
    FakeMedia m;
    m.event_id = event_id;
    m.filename = name;
    m.media_type = "photo";
    // The seed differs for each photo, and the factor 37 exceeds the 12 photos of an import, so
    // neighbouring ids don't overlap: import 5 uses 185 to 196 and import 6 starts at 222.
    const auto [bytes, thumbnail] = render_photo_and_thumbnail(static_cast<std::uint32_t>(id * 37 + n), 1200, 800, 480);
    add_ready_media(p, m, bytes, data_url("image/jpeg", thumbnail));
  }
  std::lock_guard lock(p.mutex());
  auto& lib = library(p);
  for (auto& r : lib.per_event[event_id].imports)
    if (r["id"] == id) {
      // The status is checked again because a cancel may have arrived while the photos were being
      // made; a cancelled import must stay so.
      if (r["total_imported"] == kImportSize && r["status"] == "running") {
        r["status"] = "complete";
        r["completed_at"] = now_text();
      }
      record = r;
    }
  return record;
}

void add_job_routes(FakePlatform& p) {
  authed(p, "POST", "/events/{}/gallery/export-zip", [](FakeCall& c, const FakeAccount&) {
    Json body = c.json();
    if (!body.is_object() || !body.contains("size") || !body["size"].is_string())
      return c.reply(422, {{"detail", "size required"}});
    if (body["size"] != "original" && body["size"] != "web")
      return c.reply(422, {{"detail", {{"code", "invalid_size"}, {"message", "Pick original or web size."}}}});
    const auto count = body.contains("media_ids") && body["media_ids"].is_array() && !body["media_ids"].empty()
                           ? body["media_ids"].size()
                           : gallery_ids(c.platform, c.params[0]).size();
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    // Exports and imports draw on the same counter, so their ids never coincide.
    const std::int64_t id = ++lib.next_id;
    Json job = {{"id", id}, {"job_id", id}, {"event_id", c.params[0]}, {"status", "queued"}, {"size", body["size"]},
                {"media_count", count}, {"skipped_count", 0}, {"created_at", now_text()}};
    if (body.contains("media_ids")) job["media_ids"] = body["media_ids"];
    lib.exports[id] = job;
    // The stored job keeps media_ids for build_export; only the answer goes without them.
    job.erase("media_ids");
    c.reply(202, job);
  });
  // Each look moves the job on: queued → processing → ready, when the archive is made.
  authed(p, "GET", "/events/{}/gallery/export-zip/{}", [](FakeCall& c, const FakeAccount&) {
    Json job;
    {
      std::lock_guard lock(c.platform.mutex());
      auto& jobs = library(c.platform).exports;
      auto it = jobs.find(to_id(c.params[1]));
      // A job is found only under its own event; any other event's path gets 404.
      if (it == jobs.end() || it->second["event_id"] != c.params[0]) return c.reply(404, {{"detail", "Not Found"}});
      // The first look answers "processing"; the second sets "building", makes the archive below
      // and answers "ready".
      if (it->second["status"] == "queued") it->second["status"] = "processing";
      else if (it->second["status"] == "processing") it->second["status"] = "building";
      job = it->second;
    }
    // Runs after the lock is released, because build_export locks the same mutex for each file.
    if (job["status"] == "building") {
      job = build_export(c.platform, job);
      std::lock_guard lock(c.platform.mutex());
      // Written back so later looks return the finished job without building again.
      library(c.platform).exports[job["id"].get<std::int64_t>()] = job;
    }
    job.erase("media_ids");
    c.reply(200, job);
  });

  authed(p, "POST", "/events/{}/import-from-link", [](FakeCall& c, const FakeAccount&) {
    Json body = c.json();
    if (!body.is_object() || !body.contains("url") || !body["url"].is_string() || body["url"].get<std::string>().empty())
      return c.reply(422, {{"detail", {{"code", "invalid_share_url"}, {"message", "Paste a share link."}}}});
    const std::string url = body["url"];
    const char* provider = provider_of(url);
    if (!provider)
      return c.reply(422, {{"detail", {{"code", "unknown_provider"}, {"message", "That link is from no cloud drive we know."}}}});
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    auto& imports = lib.per_event[c.params[0]].imports;
    // Only an unfinished import blocks the same link; once it is complete or cancelled, the link
    // can be imported again.
    for (const auto& r : imports)
      if (r["source_url"] == url && (r["status"] == "queued" || r["status"] == "running"))
        return c.reply(409, {{"detail", {{"code", "already_running"}, {"message", "That folder is already being imported."}}}});
    // total_expected stays null until advance_import starts the import and sets it.
    Json record = {{"id", ++lib.next_id}, {"provider", provider}, {"status", "queued"}, {"source_url", url},
                   {"total_imported", 0}, {"total_failed", 0}, {"total_expected", nullptr}, {"keep_synced", false},
                   {"created_at", now_text()}};
    // Put at the front, so the list route shows the newest import first.
    imports.insert(imports.begin(), record);
    c.reply(201, record);
  });
  authed(p, "GET", "/events/{}/imports", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    // Listing leaves the imports as they are; only looking at a single import moves it on.
    const auto& imports = library(c.platform).per_event[c.params[0]].imports;
    c.reply(200, {{"items", imports}, {"total", imports.size()}});
  });
  authed(p, "GET", "/events/{}/imports/{}", [](FakeCall& c, const FakeAccount&) {
    const Json r = advance_import(c.platform, c.params[0], to_id(c.params[1]));
    if (r.is_null()) return c.reply(404, {{"detail", "Not Found"}});
    c.reply(200, r);
  });
  authed(p, "POST", "/events/{}/imports/{}/cancel", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    for (auto& r : library(c.platform).per_event[c.params[0]].imports)
      if (r["id"] == to_id(c.params[1])) {
        // An import that is already complete or cancelled comes back unchanged with 200. Photos
        // brought in before the cancel stay in the event.
        if (r["status"] == "running" || r["status"] == "queued") r["status"] = "cancelled";
        return c.reply(200, r);
      }
    c.reply(404, {{"detail", "Not Found"}});
  });
}

}  // namespace

// Registers the file and returns its address. Only the path is kept, so the file must stay in
// place for as long as it is fetched; using a name again replaces its path.
std::string host_file(FakePlatform& platform, const std::string& name, const std::filesystem::path& path) {
  {
    std::lock_guard lock(platform.mutex());
    library(platform).hosted[name] = path;
  }
  std::string segment;
  static const char* kHex = "0123456789ABCDEF";
  // Percent-encodes byte by byte: a space becomes %20 and a UTF-8 "é" becomes %C3%A9. A slash
  // becomes %2F, keeping the name a single segment for the /files/{} route. The unsigned type
  // keeps the kHex index within 0 to 15 for bytes above 127.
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

// The answer is sent as given, with status 200, by the raw-original route; a second call for the
// same media replaces it.
void set_raw_original(FakePlatform& platform, std::int64_t media_id, const nlohmann::json& answer) {
  std::lock_guard lock(platform.mutex());
  library(platform).raw_originals[media_id] = answer;
}

// Downloads already used are kept, so a limit at or below that number makes the next download
// answer 429.
void set_download_limit(FakePlatform& platform, const std::string& event_id, std::int64_t limit) {
  std::lock_guard lock(platform.mutex());
  library(platform).per_event[event_id].download_limit = limit;
}

// The same fixed text on each call, so a test can compare what the root-cert route served with
// this.
std::string root_certificate() {
  return "-----BEGIN CERTIFICATE-----\n"
         "TUlJQmZha2UtcXVvcnZhbmUtY2FtZXJhLWluZ2VzdC1yb290LWNlcnRpZmljYXRl\n"
         "-----END CERTIFICATE-----\n";
}

void add_routes_files(FakePlatform& platform) {
  add_cover_routes(platform);
  add_download_routes(platform);
  add_job_routes(platform);
  // Registered with storage_route and not authed, so the handler checks no account.
  platform.storage_route("GET", "/files/{}", [](FakeCall& c) {
    std::filesystem::path path;
    {
      std::lock_guard lock(c.platform.mutex());
      auto& hosted = library(c.platform).hosted;
      auto it = hosted.find(c.params[0]);
      // Answers in XML, the way object storage reports a missing key, unlike the JSON errors of
      // the other routes.
      if (it == hosted.end())
        return void(c.answer = Answer::text(404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml"));
      path = it->second;
    }
    c.answer = Answer::from_file(200, path);
  });
}

}  // namespace qv::test::fake
