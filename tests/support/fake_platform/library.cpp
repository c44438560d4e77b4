/*
 * Keeps the fake platform's shared state and turns it into the JSON, pictures and archives that
 * route handlers answer with. Media enter through add_ready_media or the upload routes and are
 * listed by media_items, which makes missing thumbnails first; gallery_ids picks an event's share
 * of them, and event_stats counts that same selection. Functions given a FakePlatform take its
 * mutex where they touch the Library, while those given a Library& rely on the caller's lock.
 * Decoding pictures is kept outside the lock, so records are looked up again afterwards.
 */
#include "fake_platform/library.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "media/image_format.h"
#include "media/preview_image.h"

namespace qv::test::fake {

namespace {

// Fractions of a second are dropped, so two calls within the same second can give equal texts.
// gmtime_r fills a local tm, which keeps concurrent callers apart; the 20 characters of the result
// fit the buffer with room for the terminator.
std::string utc_text(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The result is a view into `s`, not a copy, so `s` has to outlive it.
media::Bytes bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Turns a decoder exception into an empty string, which lets picture_of try the next candidate
// instead of failing the whole call.
std::string jpeg_picture(media::Bytes bytes, std::uint32_t edge) {
  try {
    const auto jpeg = media::make_preview_jpeg(bytes, edge, media::PreviewLimits{});
    return data_url("image/jpeg", std::string(jpeg.begin(), jpeg.end()));
  } catch (const std::exception&) {
    return "";
  }
}

// Big-endian reads, as JPEG and PNG headers store their numbers: bytes 02 D0 give 720. Neither
// reader checks bounds, so callers test the payload's size first.
std::uint16_t be16(media::Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }
std::uint32_t be32(media::Bytes b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The CRC-32 that ZIP uses, one byte at a time through a table built on the first call.
std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // `0u - (c & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
      // is applied without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = ~0u;
  for (unsigned char ch : data) crc = table[(crc ^ ch) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Little-endian writes, as ZIP wants them: put32 of 0x04034b50 appends 50 4B 03 04, which begins
// with the letters "PK".
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Stands in for an id with no completed record, so a list keeps one entry for each id asked for.
Json bare_item(FakePlatform& p, std::int64_t id) {
  return {{"media_id", id}, {"media_type", "photo"}, {"photo", p.object_url(media_key(id))}, {"has_raw", false}};
}

Json item_of(FakePlatform& p, const FakeMedia& m) {
  Json item = {{"media_id", m.id},
               {"media_type", m.media_type.empty() ? "photo" : m.media_type},
               {"original_filename", m.filename},
               {"file_size", m.size},
               {"created_at", m.created_at},
               {"has_raw", m.has_raw},
               {"photo", p.object_url(media_key(m.id))}};
  // Thumbnail, dimensions and RAW name are left out when unknown, rather than sent as empty or
  // zero. Width and height appear together or not at all.
  if (!m.picture.empty()) item["thumbnail"] = m.picture;
  if (m.width > 0 && m.height > 0) {
    item["width"] = m.width;
    item["height"] = m.height;
  }
  if (m.has_raw && !m.raw_filename.empty()) item["raw_original_filename"] = m.raw_filename;
  return item;
}

}  // namespace

Library& library(FakePlatform& platform) { return platform.module_state<Library>("library"); }

std::string now_text() { return utc_text(std::chrono::system_clock::now()); }
std::string minutes_ago(std::int64_t minutes) {
  return utc_text(std::chrono::system_clock::now() - std::chrono::minutes(minutes));
}

std::string data_url(const std::string& mime, const std::string& bytes) {
  // Base64 gives 4 characters for every 3 bytes begun: 5 bytes make (5 + 2) / 3 = 2 groups, so 8
  // characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
  // terminator and needs no extra room.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return "data:" + mime + ";base64," + text;
}

std::string picture_of(const std::string& bytes, std::uint32_t edge) {
  const auto b = bytes_of(bytes);
  // A recognised format is decoded directly, and its failure is final: the search for embedded
  // previews below is for unknown formats only.
  if (media::sniff_image_format(b) != media::ImageFormat::Unknown) return jpeg_picture(b, edge);
  // A camera RAW file carries JPEG previews of its own: the first one that decodes stands in.
  const std::size_t scan = std::min<std::size_t>(bytes.size(), std::size_t(32) << 20);
  int tries = 0;
  // The search starts at 1 because the format at offset 0 was tested above. It gives up after 8
  // candidates or at the first match beyond 32 MiB, which bounds the decoding spent on a file
  // without a usable preview.
  for (std::size_t at = bytes.find("\xFF\xD8\xFF", 1); at != std::string::npos && at < scan && tries < 8;
       at = bytes.find("\xFF\xD8\xFF", at + 3), ++tries) {
    // The end of the embedded JPEG isn't known, so the decoder gets everything from its start
    // marker to the end of the file.
    auto found = jpeg_picture(b.subspan(at), edge);
    if (!found.empty()) return found;
  }
  return "";
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size(const std::string& bytes) {
  const auto b = bytes_of(bytes);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> out;
  switch (media::sniff_image_format(b)) {
    case media::ImageFormat::Jpeg:
      media::walk_jpeg_segments(b, [&](std::uint8_t marker, media::Bytes payload) {
        // C0 to CF are the frame headers that hold the size, except C4 (Huffman tables), C8
        // (reserved) and CC (arithmetic coding tables), which share the range but have another
        // layout.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame || payload.size() < 5) return true;
        // The payload is one precision byte, then height, then width: 08 02 D0 05 00 reads as
        // height 720 at offset 1 and width 1280 at offset 3. The pair is width first, hence the
        // swapped order.
        out = std::pair<std::uint32_t, std::uint32_t>{be16(payload, 3), be16(payload, 1)};
        return false;
      });
      break;
    case media::ImageFormat::Png:
      media::walk_png_chunks(b, [&](std::string_view type, media::Bytes data) {
        // PNG requires IHDR as its first chunk, so the walk stops after one whatever it finds.
        if (type == "IHDR" && data.size() >= 8) out = std::pair<std::uint32_t, std::uint32_t>{be32(data, 0), be32(data, 4)};
        return false;
      });
      break;
    case media::ImageFormat::Unknown:
      break;
  }
  // A zero side counts as no size, so callers can use zero for "unknown".
  if (out && (out->first == 0 || out->second == 0)) out.reset();
  return out;
}

std::string media_key(std::int64_t media_id) { return "media/" + std::to_string(media_id); }

std::int64_t add_ready_media(FakePlatform& platform, FakeMedia m, const std::string& bytes, std::string picture) {
  // Videos get no generated picture; a thumbnail passed in by the caller is kept as it is.
  if (picture.empty() && m.media_type.find("video") == std::string::npos) picture = picture_of(bytes);
  // A width set by the caller wins over the file's header. For formats image_size can't read, such
  // as camera RAW, both sides keep the values they came with.
  if (m.width == 0) {
    if (const auto size = image_size(bytes)) {
      m.width = size->first;
      m.height = size->second;
    }
  }
  m.completed = true;
  m.completion_calls = 1;
  m.size = bytes.size();
  m.sha256 = FakePlatform::sha256_hex(bytes);
  m.picture = std::move(picture);
  // Set even when the picture is empty, so media_items doesn't try to decode this file again.
  m.picture_made = true;
  if (m.created_at.empty()) m.created_at = now_text();
  {
    // Hashing and decoding are done by now, so the lock covers just the id and the insertion. The
    // id has to be set before `m` is copied into the map, since item_of reads it from the record.
    std::lock_guard lock(platform.mutex());
    auto& lib = library(platform);
    m.id = lib.next_media++;
    lib.media[m.id] = m;
  }
  platform.store_object(media_key(m.id), bytes);
  return m.id;
}

// Works in three steps: note under the lock which pictures are missing, make them without it, then
// lock again to build the list. The result has one entry for each id, in the order given, repeats
// included.
std::vector<Json> media_items(FakePlatform& platform, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> wanted;
  {
    std::lock_guard lock(platform.mutex());
    auto& lib = library(platform);
    for (auto id : ids) {
      auto it = lib.media.find(id);
      // Uploads marked multipart are passed over here and are listed without a generated
      // thumbnail.
      if (it != lib.media.end() && it->second.completed && !it->second.picture_made && !it->second.multipart)
        wanted.push_back(id);
    }
  }
  // Made without the lock held: decoding a camera's file takes a while.
  for (auto id : wanted) {
    const auto stored = platform.object(media_key(id));
    std::string picture = stored ? picture_of(stored->bytes) : "";
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    if (stored) size = image_size(stored->bytes);
    std::lock_guard lock(platform.mutex());
    auto& m = library(platform).media[id];
    m.picture = std::move(picture);
    // Also set when no picture could be made, so a file that can't be decoded costs its time once
    // and not at each listing.
    m.picture_made = true;
    if (size && m.width == 0) {
      m.width = size->first;
      m.height = size->second;
    }
  }
  std::vector<Json> out;
  std::lock_guard lock(platform.mutex());
  auto& lib = library(platform);
  for (auto id : ids) {
    auto it = lib.media.find(id);
    out.push_back(it != lib.media.end() && it->second.completed ? item_of(platform, it->second) : bare_item(platform, id));
  }
  return out;
}

// Ids are handed out in rising order and the map is sorted by id, which is what gives upload
// order.
std::vector<std::int64_t> gallery_ids(Library& lib, const std::string& event_id) {
  std::vector<std::int64_t> out;
  // Uses find, so asking about an unknown event doesn't create a state for it.
  const auto state = lib.per_event.find(event_id);
  for (const auto& [id, m] : lib.media) {
    if (!m.completed || m.event_id != event_id) continue;
    if (state != lib.per_event.end() && state->second.trash.count(id)) continue;
    out.push_back(id);
  }
  return out;
}

std::vector<std::int64_t> gallery_ids(FakePlatform& platform, const std::string& event_id) {
  std::lock_guard lock(platform.mutex());
  return gallery_ids(library(platform), event_id);
}

std::vector<Json> page_of(const LoggedRequest& request, const std::vector<Json>& all) {
  // A negative number becomes 0, so `limit=-1` gives an empty page, not the whole list.
  auto number = [&](const char* name, std::size_t otherwise) {
    const auto v = request.query(name);
    return v ? static_cast<std::size_t>(std::max<std::int64_t>(to_id(*v), 0)) : otherwise;
  };
  const std::size_t offset = std::min(number("offset", 0), all.size());
  // Both numbers are cut to the list's size before they are added, so a huge limit can't overflow
  // the sum. With 10 entries, offset 8 and limit 5, the page is entries 8 and 9.
  const std::size_t end = std::min(all.size(), offset + std::min(number("limit", all.size()), all.size()));
  return {all.begin() + static_cast<std::ptrdiff_t>(offset), all.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The pointer leads into lib.events and holds until that event is erased, so use it only while the
// lock is held. Owners see their event even when it isn't in their list.
FakeEvent* visible_event(Library& lib, const std::string& event_id, const std::string& user_id) {
  auto it = lib.events.find(event_id);
  if (it == lib.events.end()) return nullptr;
  if (it->second.owner == user_id) return &it->second;
  const auto& mine = lib.listed[user_id];
  return std::find(mine.begin(), mine.end(), event_id) != mine.end() ? &it->second : nullptr;
}

bool can_manage(const FakeEvent& e, const std::string& user_id) {
  return e.owner == user_id || e.item.value("can_manage", false);
}

Json event_detail(Library& lib, const FakeEvent& e, const std::string& user_id) {
  // Starts from the stored detail, lays the listed item's values over it, then fills in defaults
  // for keys still missing. That order makes the item win where both hold a key.
  Json d = e.detail;
  d["event_id"] = e.id;
  d["id"] = e.id;
  d["name"] = e.item.contains("name") && e.item["name"].is_string() ? e.item["name"].get<std::string>() : e.id;
  for (const char* key : {"event_date", "created_at", "cover_image_url", "allow_participant_upload"})
    if (e.item.contains(key) && !e.item[key].is_null()) d[key] = e.item[key];
  const bool owner = e.owner == user_id;
  d["can_manage"] = can_manage(e, user_id);
  // Being able to manage implies being able to upload, and open participant upload is enough by
  // itself. A listed user with just `allow_participant_upload` set gets can_upload but neither
  // can_manage nor can_delete.
  d["can_upload"] = owner || e.item.value("can_upload", false) || e.item.value("can_manage", false) ||
                    e.item.value("allow_participant_upload", false);
  d["can_delete"] = owner;
  if (!d.contains("access_type")) d["access_type"] = "private";
  if (!d.contains("gallery_mode")) d["gallery_mode"] = "full";
  if (!d.contains("gallery_theme")) d["gallery_theme"] = nullptr;
  if (!d.contains("allow_participant_upload")) d["allow_participant_upload"] = false;
  (void)lib;
  return d;
}

Json event_stats(Library& lib, const std::string& event_id, const std::string& user_id) {
  const auto found = lib.events.find(event_id);
  // A fixed answer is returned whole, for owners and others alike; nothing is counted or added.
  if (found != lib.events.end() && found->second.stats) return *found->second.stats;
  const auto& st = lib.per_event[event_id];
  std::int64_t photos = 0, videos = 0;
  std::uint64_t bytes = 0;
  for (auto id : gallery_ids(lib, event_id)) {
    const auto& m = lib.media[id];
    (m.media_type.find("video") != std::string::npos ? videos : photos) += 1;
    bytes += m.size;
  }
  std::int64_t faces = 0;
  // Counts appearances, not photos: two people who share the same 3 photos add up to 6.
  for (const auto& person : st.people) faces += static_cast<std::int64_t>(person.media.size());
  std::int64_t downloads = static_cast<std::int64_t>(st.download_log.size());
  for (const auto& c : st.download_clients) downloads += c.value("download_count", std::int64_t{0});
  Json stats = {{"total_media", photos + videos},
                {"total_photos", photos},
                {"total_videos", videos},
                {"unique_faces", st.people.size()},
                {"total_faces_indexed", faces},
                {"total_participants", st.participants.size()},
                {"indexing_complete", st.cluster_status != "building"}};
  const bool owner = found != lib.events.end() && found->second.owner == user_id;
  if (owner) {
    stats["stats_role"] = "owner";
    // The gallery count leaves the trash out, so it is added back: what was uploaded includes what
    // was deleted later.
    stats["uploaded_media"] = photos + videos + static_cast<std::int64_t>(st.trash.size());
    stats["indexed_media"] = photos;
    stats["failed_media"] = 0;
    stats["deleted_media"] = st.trash.size();
    stats["duplicate_media"] = 0;
    stats["total_downloads"] = downloads;
    stats["total_searches"] = found->second.detail.value("searches", std::int64_t{0});
    // The integer division cuts to tenths of a MiB before the step to floating point: 1,600,000
    // bytes give 15, shown as 1.5.
    stats["storage_used_mb"] = static_cast<double>(bytes * 10 / (1 << 20)) / 10.0;
  }
  return stats;
}

void log_activity(Library& lib, const std::string& user_id, const std::string& type, const std::string& message,
                  const std::string& actor_role) {
  auto& feed = lib.activity[user_id];
  // Inserted at the front to keep the feed newest first, which the activity route relies on as it
  // doesn't sort.
  feed.insert(feed.begin(), Json{{"id", ++lib.next_id},
                                 {"type", type},
                                 {"message", message},
                                 {"created_at", now_text()},
                                 {"actor_role", actor_role}});
}

// Writes each file as a local header plus its bytes while building the matching central directory
// beside it, then appends that directory and the end record. Sizes and offsets are 32 bits and the
// entry count 16, with no ZIP64 records, so archives must stay within those limits. No files at
// all give just the 22-byte end record.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out, central;
  std::set<std::string> names;
  std::uint32_t count = 0;
  for (const auto& [wanted, bytes] : files) {
    // A name given twice gets " (2)" before its extension, as a file manager would do.
    std::string name = wanted.empty() ? "file" : wanted;
    // Counts up until the name is free, always from the wanted name: three files "a.jpg" become
    // "a.jpg", "a (2).jpg" and "a (3).jpg".
    for (int n = 2; names.count(name); ++n) {
      const auto dot = wanted.rfind('.');
      name = dot == std::string::npos ? wanted + " (" + std::to_string(n) + ")"
                                      : wanted.substr(0, dot) + " (" + std::to_string(n) + ")" + wanted.substr(dot);
    }
    names.insert(name);
    const std::uint32_t crc = crc32(bytes);
    // Taken before the header is written, because the central directory must point at the header
    // and not at the data.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Local header: stored, UTF-8 names, a fixed time (the archive is made, not dated).
    put32(out, 0x04034b50);
    put16(out, 20);
    // Bit 11 marks the name as UTF-8. The central entry has to repeat the flags, method, date,
    // checksum and sizes given here.
    put16(out, 0x0800);
    put16(out, 0);
    put16(out, 0);
    // A DOS date packs year since 1980, month and day; 0x21 is month 1, day 1, the earliest valid
    // date. Zero would name no real day.
    put16(out, 0x21);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += bytes;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
    ++count;
  }
  // Measured before the directory is appended, since the end record needs its start: one file "a"
  // of 3 bytes puts it at 30 + 1 + 3 = 34.
  const auto central_at = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_at);
  put16(out, 0);
  return out;
}


}  // namespace qv::test::fake
