#pragma once
// Test handles on the fake platform's account data: each user's events (as "/events/my" lists
// them) with their statistics, the photographer profile, plans and Pro status.
#include <string>

#include <nlohmann/json.hpp>

#include "fake_platform/fake_platform.h"

namespace qv::test::fake {

// Appends an event item to the user's "/events/my" and sets its "/events/{id}/stats" answer.
void add_event(FakePlatform& platform, const std::string& user_id, const nlohmann::json& item,
               const nlohmann::json& stats = {{"total_photos", 0}, {"total_videos", 0}});
// The photographer profile ("/photographers/me") of a user; without one that route answers 404.
void set_profile(FakePlatform& platform, const std::string& user_id, const nlohmann::json& profile);
void set_plans(FakePlatform& platform, const std::string& user_id, const nlohmann::json& plans);
void set_pro_status(FakePlatform& platform, const std::string& user_id, const nlohmann::json& pro);
// The demo account's studio: a profile and a few events, for `make run`.
void seed_demo(FakePlatform& platform, const FakeAccount& demo);

}  // namespace qv::test::fake
