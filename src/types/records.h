#pragma once
// The records that cross the boundary to the page. Each writes itself as one JSON object with
// its keys in field order, from the fields it lists (types/fields.h); absent optionals are left
// out or written as null, fixed per field.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/fields.h"
#include "types/json.h"
#include "types/json_writer.h"

namespace qv::types {

struct SessionInfo {
  std::string role;
  std::string user_id;
  QV_RECORD_FIELDS(SessionInfo, field(role), field(user_id))
};

struct EventLite {
  std::string id;
  std::string name;
  std::optional<std::string> date;
  std::optional<std::string> cover_url;
  bool is_uploadable = false;
  QV_RECORD_FIELDS(EventLite, field(id), field(name), opt_field(date), opt_field(cover_url), field(is_uploadable))
};

struct StagedFile {
  std::string path;
  std::string name;
  std::string ext;
  std::uint64_t size_bytes = 0;
  std::string media_type;
  QV_RECORD_FIELDS(StagedFile, field(path), field(name), field(ext), field(size_bytes), field(media_type))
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
  std::optional<std::int64_t> album_id;
  std::optional<std::string> album_name;
  QV_RECORD_FIELDS(StagedRow, field(path), field(name), field(ext), field(size_bytes), field(media_type),
                   field(is_duplicate), opt_field(album_id), opt_field(album_name))
};

struct StagedRehydrate {
  std::vector<StagedRow> files;
  std::uint32_t dropped = 0;
  std::optional<std::int64_t> album_id;
  std::optional<std::string> album_name;
  QV_RECORD_FIELDS(StagedRehydrate, field(files), field(dropped), opt_field(album_id), opt_field(album_name))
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
  std::uint64_t failed = 0;
  std::string state = "watching";  // or "waiting": the folder is away from its path
  std::optional<std::string> reason;  // why it is away; null while watching
  // "events", or "events and scans" where its file system does not report changes made elsewhere
  // (a network share, a FUSE or overlay mount) and the folder is also looked through on a timer.
  std::string method = "events";
  QV_RECORD_FIELDS(WatchDto, field(path), field(canonical), field(event_id), field(event_name), opt_field(album_id),
                   opt_field(album_name), field(picked_up), field(skipped), field(failed), field(state),
                   null_field(reason), field(method))
};

// One upload job, owning its texts (JobDto) or viewing them in a catalog row read in place
// (JobView); both write the same text.
template <typename Text>
struct JobRecord {
  Text id;
  Text event_id;
  Text event_name;
  Text filename;
  Text state;
  std::uint8_t pct = 0;
  std::optional<Text> error;
  Text abs_path;
  Text ext;
  std::uint64_t size_bytes = 0;
  bool duplicate = false;
  // When a job parked for a retry tries next (the catalog's UTC time text); left out when it is
  // due or not parked.
  std::optional<Text> next_attempt_at;
  QV_RECORD_FIELDS(JobRecord, field(id), field(event_id), field(event_name), field(filename), field(state), field(pct),
                   null_field(error), field(abs_path), field(ext), field(size_bytes), field(duplicate),
                   opt_field(next_attempt_at))
  bool operator==(const JobRecord&) const = default;
};
using JobDto = JobRecord<std::string>;
using JobView = JobRecord<std::string_view>;

struct EventProgress {
  std::string event_id;
  std::string event_name;
  std::uint32_t completed = 0;
  std::uint32_t failed = 0;
  std::uint32_t total = 0;
  QV_RECORD_FIELDS(EventProgress, field(event_id), field(event_name), field(completed), field(failed), field(total))
  bool operator==(const EventProgress&) const = default;
};

// The payload of "upload://progress", its jobs as records (UploadProgress) or as their text
// already written (write_upload_progress).
template <typename Events, typename Jobs>
struct UploadProgressRecord {
  Events events;
  Jobs jobs;
  std::uint32_t in_flight = 0;
  double speed_mbps = 0.0;
  // Why uploads wait on the network: "unreachable" (the platform cannot be reached) or "sign_in"
  // (the network answers in its place, as a login page); left out while they do not.
  std::optional<std::string> network_wait;
  QV_RECORD_FIELDS(UploadProgressRecord, field(events), field(jobs), field(in_flight), field(speed_mbps),
                   opt_field(network_wait))
};
using UploadProgress = UploadProgressRecord<std::vector<EventProgress>, std::vector<JobDto>>;

// The "upload://progress" payload around jobs already written as a JSON array of JobDto: the
// same text as UploadProgress{events, jobs, in_flight, speed_mbps}.write_json.
void write_upload_progress(JsonWriter& w, const std::vector<EventProgress>& events, std::string_view jobs_json,
                           std::uint32_t in_flight, double speed_mbps,
                           std::optional<std::string> network_wait = std::nullopt);

struct ImportProgress {
  std::uint32_t scanned = 0;
  std::uint32_t queued = 0;
  std::string current;
  QV_RECORD_FIELDS(ImportProgress, field(scanned), field(queued), field(current))
};

struct ImportDone {
  std::uint32_t scanned = 0;
  std::uint32_t queued = 0;
  std::uint32_t failed = 0;  // what could not be queued (see ingest::ImportOutcome)
  QV_RECORD_FIELDS(ImportDone, field(scanned), field(queued), field(failed))
};

struct ImportResult {
  std::string batch_id;
  std::uint32_t queued = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> first_failure;  // null when nothing failed
  std::vector<std::string> failed_paths;     // what failed, so the page keeps exactly those rows
  QV_RECORD_FIELDS(ImportResult, field(batch_id), field(queued), field(failed), null_field(first_failure),
                   field(failed_paths))
};

struct OtpChallenge {
  std::uint32_t expires_in = 0;
  std::uint32_t resend_available_in = 0;
  QV_RECORD_FIELDS(OtpChallenge, def_field(expires_in), def_field(resend_available_in))
};
// Reads the platform's reply body; throws JsonReadError.
OtpChallenge read_otp_challenge(std::string_view body);

struct StorageUsage {
  std::uint32_t photos = 0;
  std::uint32_t media = 0;
  std::uint32_t videos = 0;
  std::uint32_t events = 0;
  std::optional<std::uint64_t> used_bytes;
  std::optional<std::uint64_t> total_bytes;
  QV_RECORD_FIELDS(StorageUsage, field(photos), field(media), field(videos), field(events), null_field(used_bytes),
                   null_field(total_bytes))
};

struct SystemSettingsDto {
  std::optional<std::string> default_event_cover_url;
  double default_event_cover_focal_x = 0.0;
  double default_event_cover_focal_y = 0.0;
  bool gallery_zip_export_enabled = false;
  bool browse_by_person_enabled = false;
  bool plugin_tokens_enabled = false;
  bool ai_cull_enabled = false;
  bool cloud_sync_enabled = false;
  bool team_chat_enabled = false;
  QV_RECORD_FIELDS(SystemSettingsDto, null_field(default_event_cover_url), field(default_event_cover_focal_x),
                   field(default_event_cover_focal_y), field(gallery_zip_export_enabled),
                   field(browse_by_person_enabled), field(plugin_tokens_enabled), field(ai_cull_enabled),
                   field(cloud_sync_enabled), field(team_chat_enabled))
};

struct ProfileDto {
  std::string name;
  std::string plan;
  std::uint32_t total_events = 0;
  std::uint32_t total_photos = 0;
  bool is_photographer = false;
  QV_RECORD_FIELDS(ProfileDto, field(name), field(plan), field(total_events), field(total_photos),
                   field(is_photographer))
};

struct LocalOriginal {
  std::int64_t media_id = 0;
  std::string path;
  QV_RECORD_FIELDS(LocalOriginal, field(media_id), field(path))
};

// A file offered to, and reported back by, the platform's duplicate check.
struct DupCheckFile {
  std::string filename;
  std::int64_t size = 0;
  QV_RECORD_FIELDS(DupCheckFile, field(filename), field(size))
  bool operator==(const DupCheckFile&) const = default;
};
DupCheckFile read_dup_check_file(const Json& v);

}  // namespace qv::types
