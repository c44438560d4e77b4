#pragma once
// The records that cross the boundary to the page. Each writes itself as one JSON object with
// its keys in field order; absent optionals are left out or written as null, fixed per field.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/json.h"
#include "types/json_writer.h"

namespace qv::types {

struct SessionInfo {
  std::string role;
  std::string user_id;
  OJson to_json() const;
};

struct EventLite {
  std::string id;
  std::string name;
  std::optional<std::string> date;       // left out when none
  std::optional<std::string> cover_url;  // left out when none
  bool is_uploadable = false;
  OJson to_json() const;
};

struct StagedFile {
  std::string path;
  std::string name;
  std::string ext;
  std::uint64_t size_bytes = 0;
  std::string media_type;
  OJson to_json() const;
  void write_json(JsonWriter& w) const;  // the same text as to_json(), written in one pass
  bool operator==(const StagedFile&) const = default;
};
// The `files` argument of staged_add: an array of objects or five-value arrays.
std::vector<StagedFile> read_staged_files(const Json& v);

struct StagedRow {
  std::string path;
  std::string name;
  std::string ext;
  std::uint64_t size_bytes = 0;
  std::string media_type;
  bool is_duplicate = false;
  std::optional<std::int64_t> album_id;     // left out when none
  std::optional<std::string> album_name;    // left out when none
  OJson to_json() const;
  void write_json(JsonWriter& w) const;
};

struct StagedRehydrate {
  std::vector<StagedRow> files;
  std::uint32_t dropped = 0;
  std::optional<std::int64_t> album_id;
  std::optional<std::string> album_name;
  OJson to_json() const;
  void write_json(JsonWriter& w) const;
};

struct WatchDto {
  std::string path;
  std::string canonical;
  std::string event_id;
  std::string event_name;
  std::optional<std::int64_t> album_id;
  std::optional<std::string> album_name;
  std::uint64_t picked_up = 0;
  std::uint64_t skipped = 0;
  OJson to_json() const;
};

struct JobDto {
  std::string id;
  std::string event_id;
  std::string event_name;
  std::string filename;
  std::string state;
  std::uint8_t pct = 0;
  std::optional<std::string> error;  // null when none
  std::string abs_path;
  std::string ext;
  std::uint64_t size_bytes = 0;
  bool duplicate = false;
  OJson to_json() const;
  void write_json(JsonWriter& w) const;
  bool operator==(const JobDto&) const = default;
};

// A JobDto's fields as views (a catalog row read in place); written exactly as JobDto writes.
struct JobView {
  std::string_view id;
  std::string_view event_id;
  std::string_view event_name;
  std::string_view filename;
  std::string_view state;
  std::uint8_t pct = 0;
  std::optional<std::string_view> error;
  std::string_view abs_path;
  std::string_view ext;
  std::uint64_t size_bytes = 0;
  bool duplicate = false;
  void write_json(JsonWriter& w) const;
};

struct EventProgress {
  std::string event_id;
  std::string event_name;
  std::uint32_t completed = 0;
  std::uint32_t failed = 0;
  std::uint32_t total = 0;
  OJson to_json() const;
  void write_json(JsonWriter& w) const;
  bool operator==(const EventProgress&) const = default;
};

struct UploadProgress {
  std::vector<EventProgress> events;
  std::vector<JobDto> jobs;
  std::uint32_t in_flight = 0;
  double speed_mbps = 0.0;
  OJson to_json() const;
  void write_json(JsonWriter& w) const;
};

// The "upload://progress" payload around jobs already written as a JSON array of JobDto: the
// same text as UploadProgress{events, jobs, in_flight, speed_mbps}.write_json.
void write_upload_progress(JsonWriter& w, const std::vector<EventProgress>& events, std::string_view jobs_json,
                           std::uint32_t in_flight, double speed_mbps);

struct ImportProgress {
  std::uint32_t scanned = 0;
  std::uint32_t queued = 0;
  std::string current;
  OJson to_json() const;
};

struct ImportDone {
  std::uint32_t scanned = 0;
  std::uint32_t queued = 0;
  OJson to_json() const;
};

struct ImportResult {
  std::string batch_id;
  std::uint32_t queued = 0;
  OJson to_json() const;
};

struct OtpChallenge {
  std::uint32_t expires_in = 0;
  std::uint32_t resend_available_in = 0;
  OJson to_json() const;
};
// Reads the platform's reply body; throws JsonReadError.
OtpChallenge read_otp_challenge(std::string_view body);

struct StorageUsage {
  std::uint32_t photos = 0;
  std::uint32_t media = 0;
  std::uint32_t videos = 0;
  std::uint32_t events = 0;
  std::optional<std::uint64_t> used_bytes;   // null when none
  std::optional<std::uint64_t> total_bytes;  // null when none
  OJson to_json() const;
};

struct SystemSettingsDto {
  std::optional<std::string> default_event_cover_url;  // null when none
  double default_event_cover_focal_x = 0.0;
  double default_event_cover_focal_y = 0.0;
  bool gallery_zip_export_enabled = false;
  bool browse_by_person_enabled = false;
  bool plugin_tokens_enabled = false;
  bool ai_cull_enabled = false;
  bool cloud_sync_enabled = false;
  bool team_chat_enabled = false;
  OJson to_json() const;
};

struct ProfileDto {
  std::string name;
  std::string plan;
  std::uint32_t total_events = 0;
  std::uint32_t total_photos = 0;
  bool is_photographer = false;
  OJson to_json() const;
};

struct LocalOriginal {
  std::int64_t media_id = 0;
  std::string path;
  OJson to_json() const;
};

// A file offered to, and reported back by, the platform's duplicate check.
struct DupCheckFile {
  std::string filename;
  std::int64_t size = 0;
  OJson to_json() const;
  bool operator==(const DupCheckFile&) const = default;
};
DupCheckFile read_dup_check_file(const Json& v);

// A list of records as a JSON array, in order.
template <typename T>
OJson to_json_array(const std::vector<T>& items) {
  OJson out = OJson::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

// The same array written in one pass (records with write_json).
template <typename T>
void write_json_array(JsonWriter& w, const std::vector<T>& items) {
  w.raw('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) w.raw(',');
    items[i].write_json(w);
  }
  w.raw(']');
}

}  // namespace qv::types
