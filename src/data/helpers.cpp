/*
 * Small building blocks for the platform commands: optional text is trimmed and dropped when blank
 * before it enters a query or a JSON body, path templates are filled, and the client is taken from
 * the state.
 */
#include "api/api_client.h"
#include "app/app_state.h"
#include "app/args.h"
#include "data/data.h"
#include "error/app_error.h"
#include "runtime/text.h"

namespace qv::data {

namespace {
std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto t = runtime::trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}
}  // namespace

void push_opt_q(api::Query& query, const std::string& key, const std::optional<std::string>& text) {
  if (auto t = trimmed_non_blank(text)) query.emplace_back(key, std::move(*t));
}

void put_opt_str(Json& object, const std::string& key, const std::optional<std::string>& text) {
  if (auto t = trimmed_non_blank(text)) object[key] = std::move(*t);
}

std::string fill_path(std::string_view tmpl, const std::vector<std::string>& pieces) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    // Inserted text is not scanned again, so a "{}" inside a piece stays; once the pieces run out,
    // further "{}" are copied literally. "/events/{}/media/{}" with "a" and "7" becomes
    // "/events/a/media/7".
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next < pieces.size()) {
      out += pieces[next++];
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

OJson to_reply(const Json& value) { return OJson(value); }

api::ApiClient& client(app::AppState& state, const std::string& command) {
  if (!state.api) throw AppError::msg(app::invalid_args_text("state", command, "state not managed"));
  return *state.api;
}

}  // namespace qv::data
