#include <array>

#include "api/api_client.h"
#include "app/app_state.h"
#include "app/args.h"
#include "data/data.h"
#include "error/app_error.h"

namespace qv::data {

namespace {
// The UTF-8 forms of the Unicode White_Space code points. UTF-8 synchronises itself, so a match
// at either end of valid text is always a whole code point.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::size_t leading_ws(std::string_view s) {
  for (auto w : kWhiteSpace)
    if (s.starts_with(w)) return w.size();
  return 0;
}
std::size_t trailing_ws(std::string_view s) {
  for (auto w : kWhiteSpace)
    if (s.ends_with(w)) return w.size();
  return 0;
}

std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto t = trim_ws(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}
}  // namespace

std::string_view trim_ws(std::string_view text) {
  while (std::size_t n = leading_ws(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_ws(text)) text.remove_suffix(n);
  return text;
}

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
