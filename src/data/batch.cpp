/*
 * Runs one batch operation on an event's media by posting the ids in chunks, one request after
 * another, and returns its own tally. The first failure stops the run; chunks already accepted
 * stay done.
 */
#include <algorithm>

#include "api/api_client.h"
#include "data/data.h"
#include "error/app_error.h"

namespace qv::data {

Json batch_media_op(api::ApiClient& api, const std::string& event_id, const std::string& op,
                    std::vector<std::int64_t> ids, bool cull) {
  const std::size_t requested = ids.size();
  std::size_t processed = 0;
  std::size_t chunks = 0;
  // An empty list sends nothing and returns a tally of zeros.
  if (!ids.empty()) {
    const std::string path = fill_path("/events/{}/media/{}", {api::path_segment(event_id), op});
    const bool with_cull = op == "batch-delete";
    for (std::size_t at = 0; at < ids.size(); at += kBatchChunk) {
      // The last chunk may be shorter: if kBatchChunk were 100, 250 ids would go as 100, 100 and
      // 50.
      const std::size_t n = std::min(kBatchChunk, ids.size() - at);
      Json body = Json::object();
      body["media_ids"] = std::vector<std::int64_t>(ids.begin() + at, ids.begin() + at + n);
      if (with_cull) body["cull"] = cull;
      try {
        api.post_value(path, {}, body);
      } catch (const AppError& e) {
        // The error's own text leads, so the page can still read its status and JSON body.
        throw AppError::msg(e.display() + " (after " + std::to_string(processed) + "/" + std::to_string(requested) +
                            " already " + op + "d \xE2\x80\x94 retry the rest)");
      }
      // Reached only after an accepted request, so a failure message counts finished chunks alone.
      processed += n;
      ++chunks;
    }
  }
  Json reply = Json::object();
  reply["requested"] = requested;
  reply["processed"] = processed;
  reply["chunks"] = chunks;
  return reply;
}

}  // namespace qv::data
