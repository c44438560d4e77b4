/*
 * Fetches the platform's public settings with the session token and turns the JSON envelope into a
 * record with defaults. The status is checked first, so only the body of a 2xx answer reaches the
 * reader, which works on text alone and needs no client. A JSON reading error is rethrown as an
 * AppError, so callers need not know the parser's own exception.
 */
#include "api/api_client.h"
#include "data/data.h"
#include "error/app_error.h"
#include "runtime/text.h"

namespace qv::data {

namespace {
bool flag(const types::ObjectReader& r, const char* key) {
  // An absent key and an explicit null both count as off, so a platform that does not send a flag
  // leaves its feature disabled.
  const Json* v = r.find(key);
  return v && !v->is_null() ? types::as_bool(*v) : false;
}
}  // namespace

types::SystemSettingsDto read_settings_envelope(std::string_view body) {
  try {
    const Json v = types::parse_strict(body);
    const types::ObjectReader r(v, "PublicSettingsEnvelope");
    types::SystemSettingsDto dto;
    // Only a blank URL counts as none; any other text reaches the page exactly as written.
    auto url = r.opt_text("default_event_cover_url");
    if (url && !runtime::is_blank(*url)) dto.default_event_cover_url = std::move(url);
    // 0.5 stands in only for a missing value; a focal point of 0 sent by the platform is kept,
    // because value_or tests presence and not the number.
    dto.default_event_cover_focal_x = r.opt_f64("default_event_cover_focal_x").value_or(0.5);
    dto.default_event_cover_focal_y = r.opt_f64("default_event_cover_focal_y").value_or(0.5);
    dto.gallery_zip_export_enabled = flag(r, "gallery_zip_export_enabled");
    dto.browse_by_person_enabled = flag(r, "browse_by_person_enabled");
    dto.plugin_tokens_enabled = flag(r, "plugin_tokens_enabled");
    dto.ai_cull_enabled = flag(r, "ai_cull_enabled");
    dto.cloud_sync_enabled = flag(r, "cloud_sync_enabled");
    dto.team_chat_enabled = flag(r, "team_chat_enabled");
    return dto;
  } catch (const types::JsonReadError& e) {
    throw AppError::http(std::string("error decoding response body: ") + e.what());
  }
}

types::SystemSettingsDto get_system_settings(api::ApiClient& api) {
  const std::string url = api.base_url() + "/system/settings";
  const api::Response r = api.send_authed([&url](const std::string& token) {
    api::Request req;
    req.method = "GET";
    req.url = url;
    req.headers.emplace_back("Authorization", "Bearer " + token);
    return req;
  });
  // Unlike the JSON requests, a 403 here is a plain backend failure.
  if (r.status < 200 || r.status > 299) throw AppError::backend(static_cast<std::uint16_t>(r.status), r.body);
  return read_settings_envelope(r.body);
}

}  // namespace qv::data
