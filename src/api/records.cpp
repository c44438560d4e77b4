#include "api/records.h"

#include "error/app_error.h"

namespace qv::api {

using types::ObjectReader;

void throw_decode_error() { throw AppError::http("error decoding response body"); }

namespace {
// A defaulted list: absent gives empty, null or a non-array fails, each element by its reader.
template <typename T>
std::vector<T> def_list(const ObjectReader& r, const char* key) {
  std::vector<T> out;
  const Json* v = r.find(key);
  if (!v) return out;
  if (!v->is_array()) types::throw_invalid_type(*v, "a sequence");
  out.reserve(v->size());
  for (const auto& item : *v) out.push_back(T::from_json(item));
  return out;
}
}  // namespace

SessionTokens SessionTokens::from_json(const Json& v) {
  ObjectReader r(v, "SessionTokens");
  return {r.opt_text("access_token"), r.opt_text("refresh_token")};
}

RefreshResp RefreshResp::from_json(const Json& v) {
  ObjectReader r(v, "RefreshResp");
  return {r.req_text("access_token"), r.opt_text("refresh_token")};
}

OtpSessionResponse OtpSessionResponse::from_json(const Json& v) {
  ObjectReader r(v, "OtpSessionResponse");
  return {r.req_text("access_token"), r.opt_text("refresh_token")};
}

AccountEnvelope AccountEnvelope::from_json(const Json& v) {
  ObjectReader r(v, "AccountEnvelope");
  return {r.opt_text("full_name"), r.opt_text("role"), r.opt_text("email")};
}

PhotographerProfileEnvelope PhotographerProfileEnvelope::from_json(const Json& v) {
  ObjectReader r(v, "PhotographerProfileEnvelope");
  return {r.opt_text("studio_name"), r.opt_u32("total_events"), r.opt_u32("total_photos"),
          r.opt_text("promotion_tier")};
}

EventItem EventItem::from_json(const Json& v) {
  ObjectReader r(v, "EventItem");
  EventItem e;
  e.event_id = r.req_text("event_id");
  e.name = r.opt_text("name");
  e.event_date = r.opt_text("event_date");
  e.created_at = r.opt_text("created_at");
  e.cover_image_url = r.opt_text("cover_image_url");
  e.can_upload = r.def_bool("can_upload");
  e.can_manage = r.def_bool("can_manage");
  e.allow_participant_upload = r.def_bool("allow_participant_upload");
  return e;
}

EventsEnvelope EventsEnvelope::from_json(const Json& v) {
  ObjectReader r(v, "EventsEnvelope");
  return {def_list<EventItem>(r, "items")};
}

PublicSettingsEnvelope PublicSettingsEnvelope::from_json(const Json& v) {
  ObjectReader r(v, "PublicSettingsEnvelope");
  PublicSettingsEnvelope s;
  s.default_event_cover_url = r.opt_text("default_event_cover_url");
  s.default_event_cover_focal_x = r.opt_f64("default_event_cover_focal_x");
  s.default_event_cover_focal_y = r.opt_f64("default_event_cover_focal_y");
  s.gallery_zip_export_enabled = r.def_bool("gallery_zip_export_enabled");
  s.browse_by_person_enabled = r.def_bool("browse_by_person_enabled");
  s.plugin_tokens_enabled = r.def_bool("plugin_tokens_enabled");
  s.ai_cull_enabled = r.def_bool("ai_cull_enabled");
  s.cloud_sync_enabled = r.def_bool("cloud_sync_enabled");
  s.team_chat_enabled = r.def_bool("team_chat_enabled");
  return s;
}

PresignResponse PresignResponse::from_json(const Json& v) {
  ObjectReader r(v, "PresignResponse");
  return {r.req_i64("media_id"), r.req_text("upload_url")};
}

MultipartCreate MultipartCreate::from_json(const Json& v) {
  ObjectReader r(v, "MultipartCreate");
  MultipartCreate m;
  m.media_id = r.req_i64("media_id");
  m.upload_id = r.req_text("upload_id");
  m.part_size = r.req_u64("part_size");
  m.part_count = r.req_u32("part_count");
  return m;
}

PartUrlResponse PartUrlResponse::from_json(const Json& v) {
  ObjectReader r(v, "PartUrlResponse");
  return {r.req_text("url")};
}

CompleteResponse CompleteResponse::from_json(const Json& v) {
  ObjectReader r(v, "CompleteResponse");
  return {r.def_bool("is_duplicate"), r.opt_i64("duplicate_of_media_id")};
}

DupCheckResult DupCheckResult::from_json(const Json& v) {
  ObjectReader r(v, "DupCheckResult");
  return {r.def_text("filename"), r.def_i64("size"), r.def_bool("duplicate")};
}

DupCheckEnvelope DupCheckEnvelope::from_json(const Json& v) {
  ObjectReader r(v, "DupCheckEnvelope");
  return {def_list<DupCheckResult>(r, "results")};
}

}  // namespace qv::api
