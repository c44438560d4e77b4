#pragma once
// The platform's answer records. Each is read in one step from the whole body of a 2xx answer
// with the strict reader: unlisted keys skipped, a repeated listed key, a missing required key, a
// null or wrongly typed value or trailing content fail the whole answer. `from_json` throws
// types::JsonReadError with the reader's message; `decode<T>` turns any failure into the
// transport's decode error, AppError::Http("error decoding response body").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/json.h"

namespace qv::api {

struct SessionTokens {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  static SessionTokens from_json(const Json& v);
};

struct RefreshResp {
  std::string access_token;
  std::optional<std::string> refresh_token;
  static RefreshResp from_json(const Json& v);
};

struct OtpSessionResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  static OtpSessionResponse from_json(const Json& v);
};

struct AccountEnvelope {
  std::optional<std::string> full_name;
  std::optional<std::string> role;
  std::optional<std::string> email;
  static AccountEnvelope from_json(const Json& v);
};

struct PhotographerProfileEnvelope {
  std::optional<std::string> studio_name;
  std::optional<std::uint32_t> total_events;
  std::optional<std::uint32_t> total_photos;
  std::optional<std::string> promotion_tier;
  static PhotographerProfileEnvelope from_json(const Json& v);
};

struct EventItem {
  std::string event_id;
  std::optional<std::string> name;
  std::optional<std::string> event_date;
  std::optional<std::string> created_at;
  std::optional<std::string> cover_image_url;
  bool can_upload = false;
  bool can_manage = false;
  bool allow_participant_upload = false;
  static EventItem from_json(const Json& v);
};

struct EventsEnvelope {
  std::vector<EventItem> items;
  static EventsEnvelope from_json(const Json& v);
};

struct PublicSettingsEnvelope {
  std::optional<std::string> default_event_cover_url;
  std::optional<double> default_event_cover_focal_x;
  std::optional<double> default_event_cover_focal_y;
  bool gallery_zip_export_enabled = false;
  bool browse_by_person_enabled = false;
  bool plugin_tokens_enabled = false;
  bool ai_cull_enabled = false;
  bool cloud_sync_enabled = false;
  bool team_chat_enabled = false;
  static PublicSettingsEnvelope from_json(const Json& v);
};

struct PresignResponse {
  std::int64_t media_id = 0;
  std::string upload_url;
  static PresignResponse from_json(const Json& v);
};

struct MultipartCreate {
  std::int64_t media_id = 0;
  std::string upload_id;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
  static MultipartCreate from_json(const Json& v);
};

struct PartUrlResponse {
  std::string url;
  static PartUrlResponse from_json(const Json& v);
};

struct CompleteResponse {
  bool is_duplicate = false;
  std::optional<std::int64_t> duplicate_of_media_id;
  static CompleteResponse from_json(const Json& v);
};

struct DupCheckResult {
  std::string filename;
  std::int64_t size = 0;
  bool duplicate = false;
  static DupCheckResult from_json(const Json& v);
};

struct DupCheckEnvelope {
  std::vector<DupCheckResult> results;
  static DupCheckEnvelope from_json(const Json& v);
};

// Reads a record from answer bytes; throws types::JsonReadError with the reader's message.
template <typename T>
T read_record(std::string_view body) {
  return T::from_json(types::parse_strict(body));
}

// The decode error of the transport: the reader's message is not part of the text (it may quote
// values of the answer).
[[noreturn]] void throw_decode_error();

// Nothing of the JSON library escapes: a fault of its own is a failed read like any other.
template <typename T>
T decode(std::string_view body) {
  try {
    return read_record<T>(body);
  } catch (const types::JsonReadError&) {
    throw_decode_error();
  } catch (const Json::exception&) {
    throw_decode_error();
  }
}

}  // namespace qv::api
