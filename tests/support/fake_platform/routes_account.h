#pragma once
// Test handles on the fake platform's account data: each user's events (as "/events/my" lists
// them) with their statistics, the photographer profile, plans and Pro status.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_platform/fake_platform.h"

namespace qv::test::fake {

// Appends an event item to the user's "/events/my", exactly as given; the user owns the event.
// `stats` fixes its "/events/{id}/stats" answer; without it the answer counts the event's media.
void add_event(FakePlatform& platform, const std::string& user_id, const nlohmann::json& item);
void add_event(FakePlatform& platform, const std::string& user_id, const nlohmann::json& item,
               const nlohmann::json& stats);
// The events a user lists, as "/events/{id}" answers each for them, in list order.
std::vector<nlohmann::json> listed_events(FakePlatform& platform, const std::string& user_id);
// The photographer profile ("/photographers/me") of a user; without one that route answers 404.
void set_profile(FakePlatform& platform, const std::string& user_id, const nlohmann::json& profile);
void set_plans(FakePlatform& platform, const std::string& user_id, const nlohmann::json& plans);
void set_pro_status(FakePlatform& platform, const std::string& user_id, const nlohmann::json& pro);

}  // namespace qv::test::fake
