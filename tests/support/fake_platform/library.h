#pragma once
// What the fake platform keeps for the run, shared by its route modules: events and who sees
// them, each event's media, albums, trash, people, team, selections and jobs, and the accounts'
// own records (profile, plan, activity, tokens). One instance per FakePlatform, guarded by
// platform.mutex(); the functions below that take the platform lock it themselves, the ones that
// take a Library& expect it held.
//
// It is permissive where a test reaches routes directly: albums, the trash and the team of an
// event id that was never created are kept all the same, and media ids it never saw are listed
// as bare items. A created, listed or changed thing comes back the way the platform gives it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_upload.h"

namespace qv::test::fake {

using Json = nlohmann::json;

struct FakeEvent {
  std::string id;
  std::string owner;  // user id
  Json item;          // the entry "/events/my" lists, as given or built
  Json detail = Json::object();  // the rest of the record: category, access, theme, cover …
  std::optional<Json> stats;     // a fixed "/events/{}/stats" answer; counted from the media when none
};

struct Album {
  std::int64_t id = 0;
  std::string name;
  std::string description;
  std::vector<std::int64_t> media;
  std::set<std::int64_t> adopted;  // uploads that named this album, already in `media`
  std::optional<std::int64_t> cover_media_id;
  std::string created_at;
};

struct Person {
  std::int64_t id = 0;
  std::vector<std::int64_t> media;
  std::string crop;  // the face as a data: URL; the first photo's thumbnail when empty
};

struct Selection {
  std::string attendee_id;
  std::string name;
  std::vector<std::int64_t> media;
};

struct EventState {
  std::vector<Album> albums;
  std::vector<Json> participants, editors;
  std::map<std::int64_t, std::string> trash;  // media id → when it was deleted
  std::vector<Person> people;
  std::string cluster_status = "empty";
  int rebuild_looks = 0;  // status looks left while "building"
  std::vector<Selection> selections;
  Json engagement;  // seeded {totals, top_*: [{media_id, count}]}; null: none yet
  std::vector<Json> download_clients;  // seeded rows of the download activity
  std::vector<Json> imports;
  std::int64_t download_limit = 1000;
  std::int64_t downloads_used = 0;
  std::vector<Json> download_log;  // one entry per allowed download
};

struct Library {
  std::int64_t next_id = 5000;
  std::int64_t next_media = 1000;
  std::map<std::int64_t, FakeMedia> media;
  std::map<std::string, FakeEvent> events;
  std::map<std::string, std::vector<std::string>> listed;  // user id → event ids, in list order
  std::map<std::string, EventState> per_event;             // by event id
  std::map<std::string, Json> profiles, plans, pro;        // by user id
  std::map<std::string, std::vector<Json>> activity;       // by user id, newest first
  std::map<std::string, std::vector<Json>> managed_pages;  // by user id
  std::map<std::string, std::vector<Json>> plugin_tokens;  // by owning photographer
  std::map<std::string, Json> camera_sessions;             // by session id
  std::map<std::int64_t, Json> exports;                    // by job id
  std::map<std::int64_t, Json> raw_originals;              // by media id
  std::map<std::string, std::filesystem::path> hosted;     // by name
  Json packages = Json::array();                           // the photographer packages on offer
};

Library& library(FakePlatform& platform);

// Now as the platform writes times, and `minutes` before now.
std::string now_text();
std::string minutes_ago(std::int64_t minutes);

// A data: URL of these bytes.
std::string data_url(const std::string& mime, const std::string& bytes);
// A picture the page may show for a stored JPEG or PNG: a JPEG of at most `edge` pixels a side,
// as a data: URL (the page's policy lets no http picture through); empty when it is no picture.
std::string picture_of(const std::string& bytes, std::uint32_t edge = 480);
// Width and height from a JPEG's or PNG's header; none for anything else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size(const std::string& bytes);

// The storage key of a media's file.
std::string media_key(std::int64_t media_id);
// A media that arrives without an upload (the demo, a cloud import, a camera): stored and
// completed at once. `picture` is its thumbnail (a data: URL) or empty to make one from `bytes`.
std::int64_t add_ready_media(FakePlatform& platform, FakeMedia m, const std::string& bytes, std::string picture = "");

// The media the platform lists for these ids, pictures made first where missing; ids it never
// saw come back as bare items.
std::vector<Json> media_items(FakePlatform& platform, const std::vector<std::int64_t>& ids);
// The event's completed media that are not in its trash, in upload order.
std::vector<std::int64_t> gallery_ids(FakePlatform& platform, const std::string& event_id);
std::vector<std::int64_t> gallery_ids(Library& lib, const std::string& event_id);
// A page of a list: `limit` and `offset` from the request's query (all of it without `limit`).
std::vector<Json> page_of(const LoggedRequest& request, const std::vector<Json>& all);

// The event, when it exists and the user may see it.
FakeEvent* visible_event(Library& lib, const std::string& event_id, const std::string& user_id);
bool can_manage(const FakeEvent& e, const std::string& user_id);
// "/events/{}" as the platform answers it for this user.
Json event_detail(Library& lib, const FakeEvent& e, const std::string& user_id);
// "/events/{}/stats": the fixed answer, or the counts of its media, people and team.
Json event_stats(Library& lib, const std::string& event_id, const std::string& user_id);

// An entry of the user's activity feed.
void log_activity(Library& lib, const std::string& user_id, const std::string& type, const std::string& message,
                  const std::string& actor_role = "owner");

// A ZIP archive (entries stored, not compressed) of these files, names made unique.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace qv::test::fake
