// The account and dashboard commands. current_user and storage_usage always answer: a platform
// that fails them gives the defaults. The others hand the platform's failure to the page.
#include "commands/account_commands.h"

#include <glib.h>

#include <algorithm>

#include "api/api_client.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "commands/sign_in_commands.h"
#include "error/app_error.h"
#include "runtime/text.h"

namespace qv::commands {

namespace {

// Limits how many events storage_usage sums; the event count itself still uses the whole list.
constexpr std::size_t kMaxStatsEvents = 200;
constexpr std::uint64_t kU32Max = 0xFFFFFFFFull;

// Missing claims count as no role, and the match is exact, including case.
bool photographer_role(const std::optional<api::SessionClaims>& claims) {
  return claims && (claims->role == "admin" || claims->role == "photographer");
}

// The profile, asked for only when the role has one; any failure leaves none.
std::optional<api::PhotographerProfile> profile_if_photographer(app::AppState& s, bool is_photographer) {
  if (!is_photographer) return std::nullopt;
  try {
    return s.api->get_profile();
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// Saturates instead of wrapping: 5000000000 becomes 4294967295, where a plain cast would give
// 705032704.
std::uint32_t clamp_u32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min(v, kU32Max)); }

// Converts between the two JSON types by way of compact text. Invalid UTF-8 is replaced during the
// dump, which would otherwise throw.
OJson to_ojson(const Json& v) { return OJson::parse(v.dump(-1, ' ', false, Json::error_handler_t::replace)); }

}  // namespace

// Candidates are tried in order: an absent value, then "  ", then " Ann " gives "Ann".
std::optional<std::string> first_nonempty(std::initializer_list<std::optional<std::string>> candidates) {
  for (const auto& c : candidates) {
    if (!c) continue;
    std::string t(runtime::trim_unicode(*c));
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

std::string capitalize(const std::string& text) {
  if (text.empty()) return text;
  // g_utf8_next_char trusts the lead byte for the length, so the text must be valid before it is
  // called; invalid text is returned unchanged.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  const char* next = g_utf8_next_char(text.data());
  const auto first_len = static_cast<gssize>(next - text.data());
  // Only the first character's bytes are passed: for "élan" that is 2 bytes, giving "É" followed
  // by "lan". The result may be longer than its input and depends on the current locale.
  gchar* upper = g_utf8_strup(text.data(), first_len);
  std::string out = upper ? upper : text.substr(0, static_cast<std::size_t>(first_len));
  g_free(upper);
  return out + text.substr(static_cast<std::size_t>(first_len));
}

void register_account_commands(app::Dispatcher& d) {
  d.add("current_user", [](const app::Args&, app::AppState& s) -> OJson {
    const bool is_photographer = photographer_role(s.api->decode_session());
    const auto profile = profile_if_photographer(s, is_photographer);
    std::optional<api::AccountProfile> account;
    try {
      account = s.api->get_account();
    } catch (const AppError&) {
    }
    types::ProfileDto dto;
    dto.is_photographer = is_photographer;
    // The studio name wins, then the account's full name, then its email. When both requests
    // failed, the fixed label for the role is used.
    dto.name = first_nonempty({profile ? profile->studio_name : std::nullopt, account ? account->full_name : std::nullopt,
                               account ? account->email : std::nullopt})
                   .value_or(is_photographer ? "Your studio" : "Your events");
    // A blank tier counts as none; a tier of "pro" is shown as "Pro".
    if (profile && profile->promotion_tier && !runtime::is_blank(*profile->promotion_tier)) {
      dto.plan = capitalize(*profile->promotion_tier);
    } else {
      dto.plan = is_photographer ? "Studio" : "Organiser";
    }
    dto.total_events = profile ? profile->total_events : 0;
    dto.total_photos = profile ? profile->total_photos : 0;
    return dto.to_json();
  });

  d.add("storage_usage", [](const app::Args&, app::AppState& s) -> OJson {
    const bool is_photographer = photographer_role(s.api->decode_session());
    const auto profile = profile_if_photographer(s, is_photographer);
    std::vector<api::Event> events;
    try {
      events = s.api->list_events();
    } catch (const AppError& e) {
      // Unknown is not zero: with the platform out of reach the page keeps what it knew.
      if (e.kind() == AppError::Kind::Http) throw;
    }
    // After a failure of another kind the event list is empty, so the figures below rest on the
    // profile alone.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < events.size() && i < kMaxStatsEvents; ++i) ids.push_back(events[i].id);
    const auto sums = s.api->sum_event_media(ids);
    const std::uint64_t floor = profile ? profile->total_photos : 0;
    types::StorageUsage u;
    // The profile's total is a lower bound, since events beyond the first 200 are not summed: a
    // sum of 120 with a profile total of 150 reports 150.
    u.photos = clamp_u32(std::max(std::min(sums.photos, kU32Max), floor));
    // Media shares the photo floor, so it cannot fall below the profile's photo total.
    u.media = clamp_u32(std::max(std::min(sums.media, kU32Max), floor));
    u.videos = clamp_u32(sums.videos);
    // A profile total of zero is treated as unknown and gives way to the length of the list.
    u.events = profile && profile->total_events != 0 ? profile->total_events : clamp_u32(events.size());
    return u.to_json();
  });

  d.add("list_events", [](const app::Args&, app::AppState& s) -> OJson {
    std::vector<types::EventLite> out;
    for (const auto& e : s.api->list_events()) out.push_back({e.id, e.name, e.date, e.cover_url, e.uploadable});
    return types::to_json_array(out);
  });

  struct PassThrough {
    const char* command;
    const char* path;
  };
  for (const PassThrough p : {PassThrough{"plans_mine", "/plans/mine"}, PassThrough{"profile_full", "/photographers/me"},
                              PassThrough{"pro_status", "/orders/photographer-pro"}}) {
    // The handler captures its own copy of the path, because it runs after the loop variable is
    // gone. A failed request is not caught here and reaches the caller.
    const std::string path = p.path;
    d.add(p.command, [path](const app::Args&, app::AppState& s) -> OJson { return to_ojson(s.api->get_value(path, {})); });
  }
}

}  // namespace qv::commands
