// Account and dashboard routes of the fake platform: profile, the user's events and their
// statistics, plans and Pro status. Every route needs a valid bearer token.
#include "fake_platform/routes_account.h"

#include <map>
#include <vector>

namespace qv::test::fake {

namespace {

struct AccountData {
  std::map<std::string, std::vector<nlohmann::json>> events;  // user id → items in order
  std::map<std::string, nlohmann::json> stats;                 // event id → stats answer
  std::map<std::string, nlohmann::json> profiles, plans, pro;  // user id → answer
};

AccountData& data(FakePlatform& p) { return p.module_state<AccountData>("account"); }

// The user's answer from one of the per-user maps, or `missing` when none was set.
void per_user(FakeCall& c, std::map<std::string, nlohmann::json> AccountData::*field, int missing_status,
              const nlohmann::json& missing) {
  auto account = c.signed_in();
  if (!account) return;
  std::lock_guard lock(c.platform.mutex());
  auto& map = data(c.platform).*field;
  auto it = map.find(account->user_id);
  if (it == map.end()) return c.reply(missing_status, missing);
  c.reply(200, it->second);
}

}  // namespace

void add_event(FakePlatform& platform, const std::string& user_id, const nlohmann::json& item,
               const nlohmann::json& stats) {
  std::lock_guard lock(platform.mutex());
  data(platform).events[user_id].push_back(item);
  if (item.contains("event_id") && item["event_id"].is_string()) data(platform).stats[item["event_id"]] = stats;
}

void set_profile(FakePlatform& platform, const std::string& user_id, const nlohmann::json& profile) {
  std::lock_guard lock(platform.mutex());
  data(platform).profiles[user_id] = profile;
}

void set_plans(FakePlatform& platform, const std::string& user_id, const nlohmann::json& plans) {
  std::lock_guard lock(platform.mutex());
  data(platform).plans[user_id] = plans;
}

void set_pro_status(FakePlatform& platform, const std::string& user_id, const nlohmann::json& pro) {
  std::lock_guard lock(platform.mutex());
  data(platform).pro[user_id] = pro;
}

void seed_demo(FakePlatform& platform, const FakeAccount& demo) {
  set_profile(platform, demo.user_id,
              {{"studio_name", "Demo Studio"}, {"promotion_tier", "pro"}, {"total_events", 3}, {"total_photos", 240}});
  set_plans(platform, demo.user_id,
            {{"account_plan",
              {{"storage_used_bytes", 5368709120}, {"storage_budget_bytes", 107374182400}, {"label", "Pro"},
               {"tier", "pro"}, {"active_event_limit", nullptr}}}});
  set_pro_status(platform, demo.user_id, {{"active", true}, {"display_name", "Pro"}, {"package_key", "pro_monthly"}});
  add_event(platform, demo.user_id,
            {{"event_id", "ev-wedding"}, {"name", "Harbour wedding"}, {"event_date", "2026-06-20"}, {"can_upload", true}},
            {{"total_photos", 180}, {"total_videos", 4}});
  add_event(platform, demo.user_id,
            {{"event_id", "ev-gala"}, {"name", "Winter gala"}, {"created_at", "2026-01-10T18:00:00Z"}, {"can_manage", true}},
            {{"total_photos", 60}, {"total_videos", 0}});
  add_event(platform, demo.user_id, {{"event_id", "ev-shared"}, {"name", "Marathon (guest)"}},
            {{"total_photos", 0}, {"total_videos", 0}});
}

void add_routes_account(FakePlatform& platform) {
  platform.route("GET", "/photographers/me", [](FakeCall& c) {
    auto account = c.platform.bearer_account(c.request);
    if (account && account->role != "photographer" && account->role != "admin")
      return c.reply(403, {{"detail", "Not a photographer account"}});
    per_user(c, &AccountData::profiles, 404, {{"detail", "No photographer profile"}});
  });
  platform.route("GET", "/plans/mine", [](FakeCall& c) {
    per_user(c, &AccountData::plans, 200, {{"account_plan", nullptr}});
  });
  platform.route("GET", "/orders/photographer-pro", [](FakeCall& c) {
    per_user(c, &AccountData::pro, 200, {{"active", false}});
  });
  platform.route("GET", "/events/my", [](FakeCall& c) {
    auto account = c.signed_in();
    if (!account) return;
    std::lock_guard lock(c.platform.mutex());
    c.reply(200, {{"items", data(c.platform).events[account->user_id]}});
  });
  // An event's details: what the events list says of it, when it lists it.
  platform.route("GET", "/events/{}", [](FakeCall& c) {
    auto account = c.signed_in();
    if (!account) return;
    std::lock_guard lock(c.platform.mutex());
    nlohmann::json event = {{"id", c.params[0]}, {"name", "Event " + c.params[0]}, {"can_manage", true},
                            {"can_delete", true}, {"can_upload", true}, {"access_type", "private"}};
    for (const auto& [user, items] : data(c.platform).events)
      for (const auto& item : items)
        if (item.value("event_id", "") == c.params[0]) {
          event["name"] = item.value("name", event["name"].get<std::string>());
          if (item.contains("event_date")) event["event_date"] = item["event_date"];
        }
    c.reply(200, event);
  });
  platform.route("GET", "/events/{}/stats", [](FakeCall& c) {
    auto account = c.signed_in();
    if (!account) return;
    std::lock_guard lock(c.platform.mutex());
    auto& stats = data(c.platform).stats;
    auto it = stats.find(c.params[0]);
    // Events this module does not know answer the management fake's empty figures.
    if (it == stats.end())
      return c.reply(200, {{"total_media", 0}, {"total_photos", 0}, {"total_videos", 0}, {"unique_faces", 0},
                           {"indexing_complete", true}});
    c.reply(200, it->second);
  });
}

}  // namespace qv::test::fake
