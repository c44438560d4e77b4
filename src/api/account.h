#pragma once
// The in-memory records of the account readings: who is signed in, the photographer profile and
// the user's events, as the platform's answers describe them. Never serialised.
#include <cstdint>
#include <optional>
#include <string>

#include "api/records.h"

namespace qv::api {

struct AccountProfile {
  std::optional<std::string> full_name;
  std::optional<std::string> email;
  std::optional<std::string> role;
};

struct PhotographerProfile {
  std::optional<std::string> studio_name;
  std::optional<std::string> promotion_tier;
  std::uint32_t total_events = 0;
  std::uint32_t total_photos = 0;
};

struct Event {
  std::string id;
  std::string name;  // the id when the platform gives no name
  std::optional<std::string> date;  // event date, else creation date
  std::optional<std::string> cover_url;
  bool uploadable = false;
};

struct MediaSums {
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t media = 0;
};

Event event_from(const EventItem& item);

// photos, videos and media of one statistics answer; a missing total_media is photos + videos.
MediaSums media_of_stats(const Json& stats);

}  // namespace qv::api
