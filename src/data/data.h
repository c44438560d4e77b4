#pragma once
// The platform management commands. Each is a stateless bridge: it decodes its arguments, sends
// one platform request (the bulk commands: a short series, one after the other) through
// AppState::api and answers with the platform's JSON or a small object of its own. Nothing is
// stored, cached, emitted or logged — answers carry plugin tokens and camera passwords. Calls run
// side by side on the worker pool; the only shared state they touch is the ApiClient's own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "types/json.h"
#include "types/records.h"

namespace qv::app { class Dispatcher; struct AppState; }
namespace qv::api { class ApiClient; }

namespace qv::data {

void register_commands(app::Dispatcher& dispatcher);

// The state's platform client; a call made before set-up published it is refused, naming `state`.
api::ApiClient& client(app::AppState& state, const std::string& command);

// Appends (key, trimmed text) when the text is present and not blank; else leaves `query` alone.
void push_opt_q(api::Query& query, const std::string& key, const std::optional<std::string>& text);
// Sets key = trimmed text when the text is present and not blank; else leaves `object` alone, so a
// blank value is never sent as null or "".
void put_opt_str(Json& object, const std::string& key, const std::optional<std::string>& text);

// Fills each "{}" of `tmpl`, left to right, with the already encoded pieces.
std::string fill_path(std::string_view tmpl, const std::vector<std::string>& pieces);

// A platform answer as the page gets it: free objects keep the sorted key order of Json.
OJson to_reply(const Json& value);

inline constexpr std::size_t kBatchChunk = 100;

// Sends `ids` to POST /events/{event}/media/{op} in chunks of kBatchChunk, in order, each after
// the previous one was accepted; the body carries `cull` only for "batch-delete". Answers
// {chunks, processed, requested}. The first failed chunk stops the series with
// "{error} (after {processed}/{requested} already {op}d — retry the rest)"; accepted chunks stay.
Json batch_media_op(api::ApiClient& api, const std::string& event_id, const std::string& op,
                    std::vector<std::int64_t> ids, bool cull);

// GET {base}/system/settings read strictly as the platform's public settings envelope. A failure
// status (403 included) gives Backend; a body that is not the envelope (an empty one included)
// gives Http.
types::SystemSettingsDto get_system_settings(api::ApiClient& api);
// The envelope's text read into the record, with its defaults. Throws AppError::Http.
types::SystemSettingsDto read_settings_envelope(std::string_view body);

}  // namespace qv::data
