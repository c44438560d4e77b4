#pragma once
// Test handles on the fake platform's account data: each user's events (as "/events/my" lists
// them) with their statistics, the photographer profile, plans and Pro status, and the demo
// account of `make run`.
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
// The demo account's studio: a profile, a plan and three events ("Harbour wedding" first, the
// one offered for a quick upload), their galleries empty.
void seed_demo(FakePlatform& platform, const FakeAccount& demo);
// Everything else the demo shows on every screen (after seed_demo): photos, videos and RAW pairs
// in the events' galleries, albums, a trash, people, crew and guests, client selections,
// engagement and downloads, cloud imports, tokens, activity, a studio it works for, packages,
// and two more events, one of them empty. Its pictures are made here, so it takes a moment.
void seed_demo_library(FakePlatform& platform, const FakeAccount& demo);

}  // namespace qv::test::fake
