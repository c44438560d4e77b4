#pragma once
// The platform's answer records. Each is read in one step from the whole body of a 2xx answer
// with the strict reader, by the fields it lists (types/fields.h): unlisted keys skipped, a
// repeated listed key, a missing required key, a null or wrongly typed value or trailing content
// fail the whole answer. `from_json` throws types::JsonReadError with the reader's message;
// `decode<T>` turns any failure into the transport's decode error, AppError::Http("error decoding
// response body").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/fields.h"
#include "types/json.h"

namespace qv::api {

struct SessionTokens {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  QV_ANSWER_FIELDS(SessionTokens, opt_field(access_token), opt_field(refresh_token))
};

struct RefreshResp {
  std::string access_token;
  std::optional<std::string> refresh_token;
  QV_ANSWER_FIELDS(RefreshResp, field(access_token), opt_field(refresh_token))
};

struct OtpSessionResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  QV_ANSWER_FIELDS(OtpSessionResponse, field(access_token), opt_field(refresh_token))
};

struct AccountEnvelope {
  std::optional<std::string> full_name;
  std::optional<std::string> role;
  std::optional<std::string> email;
  QV_ANSWER_FIELDS(AccountEnvelope, opt_field(full_name), opt_field(role), opt_field(email))
};

struct PhotographerProfileEnvelope {
  std::optional<std::string> studio_name;
  std::optional<std::uint32_t> total_events;
  std::optional<std::uint32_t> total_photos;
  std::optional<std::string> promotion_tier;
  QV_ANSWER_FIELDS(PhotographerProfileEnvelope, opt_field(studio_name), opt_field(total_events),
                   opt_field(total_photos), opt_field(promotion_tier))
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
  QV_ANSWER_FIELDS(EventItem, field(event_id), opt_field(name), opt_field(event_date), opt_field(created_at),
                   opt_field(cover_image_url), def_field(can_upload), def_field(can_manage),
                   def_field(allow_participant_upload))
};

struct EventsEnvelope {
  std::vector<EventItem> items;
  QV_ANSWER_FIELDS(EventsEnvelope, def_field(items))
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
  QV_ANSWER_FIELDS(PublicSettingsEnvelope, opt_field(default_event_cover_url), opt_field(default_event_cover_focal_x),
                   opt_field(default_event_cover_focal_y), def_field(gallery_zip_export_enabled),
                   def_field(browse_by_person_enabled), def_field(plugin_tokens_enabled), def_field(ai_cull_enabled),
                   def_field(cloud_sync_enabled), def_field(team_chat_enabled))
};

struct PresignResponse {
  std::int64_t media_id = 0;
  std::string upload_url;
  QV_ANSWER_FIELDS(PresignResponse, field(media_id), field(upload_url))
};

struct MultipartCreate {
  std::int64_t media_id = 0;
  std::string upload_id;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
  QV_ANSWER_FIELDS(MultipartCreate, field(media_id), field(upload_id), field(part_size), field(part_count))
};

struct PartUrlResponse {
  std::string url;
  QV_ANSWER_FIELDS(PartUrlResponse, field(url))
};

struct CompleteResponse {
  bool is_duplicate = false;
  std::optional<std::int64_t> duplicate_of_media_id;
  QV_ANSWER_FIELDS(CompleteResponse, def_field(is_duplicate), opt_field(duplicate_of_media_id))
};

struct DupCheckResult {
  std::string filename;
  std::int64_t size = 0;
  bool duplicate = false;
  QV_ANSWER_FIELDS(DupCheckResult, def_field(filename), def_field(size), def_field(duplicate))
};

struct DupCheckEnvelope {
  std::vector<DupCheckResult> results;
  QV_ANSWER_FIELDS(DupCheckEnvelope, def_field(results))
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
