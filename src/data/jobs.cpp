#include "api/api_client.h"
#include "data/data.h"
#include "data/transfers.h"
#include "error/app_error.h"
#include "runtime/text.h"

namespace qv::data {

namespace {

// Unlike the generic requests, every refusal stays a backend error with its status, and a usable
// Retry-After hint (whole seconds, not negative) goes into its body so the page can say when to
// try again; a negative one would tell it a moment already past.
Json start_job(api::ApiClient& api, const std::string& path, const Json& body) {
  const std::string url = api.base_url() + path;
  const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  api::Response r = api.send_authed([&](const std::string& token) {
    api::Request req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    req.body = text;
    return req;
  });
  auto hint = api::retry_after_header(r);
  if (hint && *hint < 0) hint.reset();
  if (r.status < 200 || r.status > 299)
    throw AppError::backend(static_cast<std::uint16_t>(r.status), api::enrich_retry_after(runtime::lossy_utf8(r.body), hint));
  return api::json_or_err(r);
}

std::string event_path(const char* tmpl, const std::string& event_id) {
  return fill_path(tmpl, {api::path_segment(event_id)});
}

}  // namespace

Json export_zip_start(api::ApiClient& api, const std::string& event_id, const std::vector<std::int64_t>& media_ids,
                      const std::string& size) {
  Json body{{"size", size}};
  if (!media_ids.empty()) body["media_ids"] = media_ids;  // none: the whole gallery
  return start_job(api, event_path("/events/{}/gallery/export-zip", event_id), body);
}

Json import_from_link(api::ApiClient& api, const std::string& event_id, const std::string& url) {
  return start_job(api, event_path("/events/{}/import-from-link", event_id), Json{{"url", url}});
}

}  // namespace qv::data
