/*
 * Sends an event's candidate files to the platform in one authorised JSON POST, decodes the answer
 * into an envelope and keeps the entries marked duplicate, in the order they came.
 */
#include "api/api_client.h"
#include "api/records.h"
#include "error/app_error.h"
#include "types/json.h"
#include "types/records.h"

namespace qv::api {

std::vector<types::DupCheckFile> ApiClient::check_duplicates(const std::string& event_id,
                                                             const std::vector<types::DupCheckFile>& files) {
  // The id is one escaped path segment: an id holding "/" or ".." must not reach another route.
  const std::string url = base_url() + "/events/" + path_segment(event_id) + "/media/check-duplicates";
  OJson body = OJson::object();
  body["files"] = types::to_json_array(files);
  const std::string text = types::to_text(body);
  // Runs once per attempt, so the retry after a 401 carries the new token, while the URL and body
  // text are built only once.
  const Response r = send_authed([&](const std::string& token) {
    Request req;
    req.method = "POST";
    req.url = url;
    req.headers.emplace_back("Authorization", "Bearer " + token);
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = text;
    return req;
  });
  // send_authed returns any status, so an error body must be turned away here before it is read as
  // a record.
  if (r.status < 200 || r.status > 299) throw AppError::backend(static_cast<std::uint16_t>(r.status), r.body);
  DupCheckEnvelope envelope;
  try {
    envelope = read_record<DupCheckEnvelope>(r.body);
  } catch (const types::JsonReadError&) {
    throw_decode_error();
  }
  std::vector<types::DupCheckFile> held;
  // Moving the names out is fine because the envelope is not used again.
  for (auto& result : envelope.results)
    if (result.duplicate) held.push_back(types::DupCheckFile{std::move(result.filename), result.size});
  return held;
}

}  // namespace qv::api
