/*
 * Takes uploads from the request for a URL to the finished media. Opening an upload adds an
 * incomplete media to the library and hands out presigned URLs; the client stores its bytes there,
 * and a completion call checks them and marks the media complete. The library's media and the
 * upload state here are read and changed under the platform's mutex, while stored objects are
 * fetched, URLs made and waits spent outside it.
 */
#include <map>

#include "fake_platform/library.h"
#include "fake_platform/routes_upload.h"
#include "support/sha256.h"

namespace qv::test::fake {

namespace {

// What was agreed when the upload was created. Completion is judged against these values, not
// against those the client sends later.
struct Multipart {
  std::int64_t media_id = 0;
  std::uint64_t size = 0;
  std::uint32_t part_count = 0;
};

// The transfers; the media themselves are the library's, where the gallery lists them.
struct UploadState {
  UploadSettings settings;
  int next_upload = 1;
  // By upload id. Entries stay after completion and abort; whether an upload is still open is told
  // by its media's flags.
  std::map<std::string, Multipart> uploads;
};

// The callers here hold the platform's mutex for as long as they use the reference.
UploadState& state(FakePlatform& p) { return p.module_state<UploadState>("upload"); }

std::string object_key(std::int64_t media_id) { return media_key(media_id); }
// Parts are numbered from 1, so the first part of the first upload is stored as parts/up-1/1,
// apart from the key a single-request upload uses.
std::string part_key(const std::string& upload_id, std::uint32_t n) {
  return "parts/" + upload_id + "/" + std::to_string(n);
}

// Accepts a value only if the whole text is a number: 12x stops after two of three characters and
// gives nothing. Empty, non-numeric and overflowing texts make stoll throw and also give nothing.
// A minus sign is accepted, so callers must deal with negative values.
std::optional<std::int64_t> to_i64(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  try {
    std::size_t used = 0;
    const auto v = std::stoll(*s, &used);
    if (used != s->size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

nlohmann::json complete_answer() { return {{"is_duplicate", false}, {"duplicate_of_media_id", nullptr}}; }

// Looks the media up for this event; answers 404 itself when it is not there.
FakeMedia* find_media(FakeCall& c, UploadState&, const std::string& event_id, const std::string& media_id) {
  // An id that is no number, an unknown id and a media of another event all get the same 404. The
  // pointer returned leads into the library, so the mutex must be held by the caller while it is
  // used.
  const auto id = to_i64(media_id);
  auto it = id ? library(c.platform).media.find(*id) : library(c.platform).media.end();
  if (it == library(c.platform).media.end() || it->second.event_id != event_id) {
    c.reply(404, {{"detail", "media not found"}});
    return nullptr;
  }
  return &it->second;
}

// Adds the media before a byte has arrived, so an abandoned upload leaves an incomplete entry. The
// caller holds the mutex, which keeps the ids distinct.
std::int64_t new_media(UploadState&, FakeCall& c, bool multipart) {
  FakeMedia m;
  m.id = library(c.platform).next_media++;
  m.event_id = c.params[0];
  m.filename = c.request.query("original_filename").value_or("");
  m.media_type = c.request.query("media_type").value_or("");
  m.multipart = multipart;
  m.created_at = now_text();
  library(c.platform).media[m.id] = m;
  return m.id;
}

// Completes a single-request upload; a repeat answers as the first call did.
void complete_single(FakeCall& c, std::chrono::milliseconds& hold) {
  const auto size = to_i64(c.request.query("file_size"));
  // Fetched before the mutex is taken. An id that is no number looks under -1 here and is answered
  // with 404 by find_media() below.
  const auto object = c.platform.object(object_key(to_i64(c.params[1]).value_or(-1)));
  std::lock_guard lock(c.platform.mutex());
  auto& s = state(c.platform);
  FakeMedia* m = find_media(c, s, c.params[0], c.params[1]);
  if (!m) return;
  // Comes before the checks of object and size, so a repeat succeeds whatever file_size it
  // carries, and it leaves the hold at zero.
  if (m->completed) {
    ++m->completion_calls;
    c.reply(200, complete_answer());
    return;
  }
  if (!object) return c.reply(400, {{"detail", "object not uploaded"}});
  // A negative size becomes a huge unsigned number in the cast and so fails the comparison as
  // well.
  if (!size || static_cast<std::uint64_t>(*size) != object->bytes.size())
    return c.reply(400, {{"detail", "file_size does not match the stored object"}});
  m->completed = true;
  ++m->completion_calls;
  m->size = object->bytes.size();
  m->sha256 = object->sha256;
  m->album_id = to_i64(c.request.query("album_id"));
  c.reply(200, complete_answer());
  // Handed to the caller, which sleeps once this function has released the mutex; other requests
  // go on meanwhile and already see the media as complete.
  hold = s.settings.hold_after_complete;
}

}  // namespace

void add_routes_upload(FakePlatform& p) {
  p.route("POST", "/events/{}/media/upload-url", [](FakeCall& c) {
    if (!c.signed_in()) return;
    std::int64_t id;
    {
      std::lock_guard lock(c.platform.mutex());
      id = new_media(state(c.platform), c, false);
    }
    c.reply(200, {{"media_id", id}, {"upload_url", c.platform.presigned_put_url(object_key(id))}});
  });

  p.route("POST", "/events/{}/media/{}/complete", [](FakeCall& c) {
    if (!c.signed_in()) return;
    std::chrono::milliseconds hold{0};
    complete_single(c, hold);
    if (hold.count() > 0) c.platform.sleep_for(hold);
  });

  p.route("POST", "/events/{}/media/multipart/create", [](FakeCall& c) {
    if (!c.signed_in()) return;
    const auto size = to_i64(c.request.query("file_size"));
    // Zero is allowed: it gives an upload of no parts, which an empty parts list completes.
    if (!size || *size < 0) return c.reply(422, {{"detail", "file_size required"}});
    std::lock_guard lock(c.platform.mutex());
    auto& s = state(c.platform);
    if (!s.settings.multipart_routes) return c.reply(404, {{"detail", "Not Found"}});
    const auto id = new_media(s, c, true);
    const std::string upload_id = "up-" + std::to_string(s.next_upload++);
    const std::uint64_t ps = s.settings.part_size;
    // Rounds up. With parts of 64 MiB, 150 MiB gives 3 parts and exactly 128 MiB gives 2. The part
    // size must be above zero.
    const auto count = static_cast<std::uint32_t>((static_cast<std::uint64_t>(*size) + ps - 1) / ps);
    library(c.platform).media[id].upload_id = upload_id;
    s.uploads[upload_id] = {id, static_cast<std::uint64_t>(*size), count};
    c.reply(200, {{"media_id", id}, {"upload_id", upload_id}, {"part_size", ps}, {"part_count", count}});
  });

  p.route("POST", "/events/{}/media/multipart/{}/part-url", [](FakeCall& c) {
    if (!c.signed_in()) return;
    auto body = c.json();
    if (!body.is_object() || !body.contains("part_number") || !body.contains("upload_id"))
      return c.reply(422, {{"detail", "part_number and upload_id required"}});
    const std::string upload_id = body["upload_id"].get<std::string>();
    const auto n = body["part_number"].get<std::uint32_t>();
    {
      std::lock_guard lock(c.platform.mutex());
      auto& s = state(c.platform);
      FakeMedia* m = find_media(c, s, c.params[0], c.params[1]);
      if (!m) return;
      // The upload id must be the one given to this very media; an aborted upload is answered as
      // if it did not exist.
      if (m->upload_id != upload_id || m->aborted) return c.reply(404, {{"detail", "upload not found"}});
    }
    c.reply(200, {{"url", c.platform.presigned_put_url(part_key(upload_id, n))}});
  });

  p.route("POST", "/events/{}/media/multipart/{}/complete", [](FakeCall& c) {
    if (!c.signed_in()) return;
    auto body = c.json();
    if (!body.is_object() || !body.contains("upload_id") || !body.contains("parts") || !body.contains("file_size"))
      return c.reply(422, {{"detail", "upload_id, parts and file_size required"}});
    const std::string upload_id = body["upload_id"].get<std::string>();
    Multipart up;
    {
      std::lock_guard lock(c.platform.mutex());
      auto& s = state(c.platform);
      FakeMedia* m = find_media(c, s, c.params[0], c.params[1]);
      if (!m) return;
      if (m->upload_id != upload_id || m->aborted) return c.reply(404, {{"detail", "upload not found"}});
      if (m->completed) {
        ++m->completion_calls;
        return c.reply(200, complete_answer());
      }
      // Copied, so that the parts can be read and hashed below without holding the mutex.
      up = s.uploads[upload_id];
    }
    const auto& parts = body["parts"];
    if (!parts.is_array() || parts.size() != up.part_count)
      return c.reply(400, {{"detail", "parts do not match the upload"}});
    // Assemble in part order, hashing as it goes so that no whole object is built in memory.
    Sha256 hash;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < up.part_count; ++i) {
      const auto& part = parts[i];
      const auto stored = c.platform.object(part_key(upload_id, i + 1));
      // The list must be in order, with number 1 at index 0, and each ETag must equal that of the
      // stored part. The first part that fails ends the call, and the media stays incomplete.
      if (!part.is_object() || part.value("part_number", 0u) != i + 1 || !stored ||
          part.value("etag", std::string()) != stored->etag) {
        return c.reply(400, {{"detail", "part " + std::to_string(i + 1) + " missing or ETag mismatch"}});
      }
      hash.update(stored->bytes);
      total += stored->bytes.size();
    }
    // Both the bytes found and the size the client now states must equal the size announced at
    // creation.
    if (total != up.size || body["file_size"].get<std::uint64_t>() != up.size)
      return c.reply(400, {{"detail", "assembled size does not match"}});
    const std::string hex = hash.hex();
    std::chrono::milliseconds hold{0};
    {
      std::lock_guard lock(c.platform.mutex());
      auto& s = state(c.platform);
      auto& m = library(c.platform).media[up.media_id];
      // The mutex was free during assembly, so another completion may have finished first. Only
      // the first one writes the result and takes the hold; each is counted.
      if (!m.completed) {
        m.completed = true;
        m.size = total;
        m.sha256 = hex;
        m.album_id = to_i64(c.request.query("album_id"));
        hold = s.settings.hold_after_complete;
      }
      ++m.completion_calls;
    }
    c.reply(200, complete_answer());
    if (hold.count() > 0) c.platform.sleep_for(hold);
  });

  p.route("POST", "/events/{}/media/multipart/{}/abort", [](FakeCall& c) {
    if (!c.signed_in()) return;
    std::lock_guard lock(c.platform.mutex());
    auto& s = state(c.platform);
    FakeMedia* m = find_media(c, s, c.params[0], c.params[1]);
    if (!m) return;
    // A completed media is left as it is, yet the answer is still 200. Parts already stored are
    // not removed.
    if (!m->completed) m->aborted = true;
    c.reply(200, nlohmann::json::object());
  });
}

void set_upload_settings(FakePlatform& platform, UploadSettings settings) {
  std::lock_guard lock(platform.mutex());
  // Replaces all settings at once. Multipart uploads already open keep the part count they were
  // created with.
  state(platform).settings = settings;
}

std::vector<FakeMedia> media(FakePlatform& platform) {
  std::lock_guard lock(platform.mutex());
  std::vector<FakeMedia> out;
  for (const auto& [id, m] : library(platform).media) out.push_back(m);
  return out;
}

std::vector<nlohmann::json> gallery_items(FakePlatform& platform, const std::string& event_id) {
  return media_items(platform, gallery_ids(platform, event_id));
}

std::vector<FakeMedia> completed_media(FakePlatform& platform, const std::string& filename) {
  std::vector<FakeMedia> out;
  // media() returns a copy made under the mutex, so none is needed here. A file uploaded twice
  // appears twice, which lets a test notice it.
  for (auto& m : media(platform))
    if (m.completed && m.filename == filename) out.push_back(m);
  return out;
}

}  // namespace qv::test::fake
