// Account and event routes of the fake platform: profile, plans, Pro status, packages, activity,
// managed pages and settings; the user's events, made, read, changed and deleted, and their
// statistics. Every route needs a valid bearer token.
#include "fake_platform/routes_account.h"

#include <algorithm>

#include "fake_platform/library.h"
#include "runtime/text.h"
#include "runtime/uuid.h"

namespace qv::test::fake {

namespace {

// The user's answer from one of the per-user maps, or `missing` when none was set.
void per_user(FakeCall& c, std::map<std::string, Json> Library::*field, int missing_status, const Json& missing) {
  // Without an account the handler returns and adds no reply of its own. The member pointer
  // chooses the map, which lets plans and Pro status share this code.
  auto account = c.signed_in();
  if (!account) return;
  std::lock_guard lock(c.platform.mutex());
  auto& map = library(c.platform).*field;
  auto it = map.find(account->user_id);
  if (it == map.end()) return c.reply(missing_status, missing);
  c.reply(200, it->second);
}

// Anything but a string counts as empty, so a number or null as a name is refused the same way as
// a blank one.
std::string trimmed(const Json& v) {
  return v.is_string() ? std::string(runtime::trim(v.get<std::string>())) : std::string();
}

// Six letters and digits that cannot be mistaken for one another.
std::string join_code() {
  static const char* kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  std::string code;
  for (char ch : runtime::uuid_v4()) {
    if (code.size() == 6) break;
    // Maps the UUID's characters into the alphabet by their codes: '3' is 51, and 51 % 31 = 20
    // gives X; 'f' is 102, and 102 % 31 = 9 gives K. The 31 must match the alphabet's length.
    if (ch != '-') code += kAlphabet[static_cast<unsigned char>(ch) % 31];
  }
  return code;
}

// The request's flag, or the platform's default when it leaves it out (operator[] would add the
// missing key, as null).
bool flag_or(const Json& body, const char* key, bool fallback) {
  const auto it = body.find(key);
  // Only a real boolean counts; a text such as "true" falls back to the default.
  return it != body.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The texts a client may set in an event's detail. Creating and changing both go through this
// list, so keys outside it that they don't handle by name are ignored.
const char* kDetailKeys[] = {"event_category", "access_type", "gallery_mode", "location_name", "description", "timezone"};

void create_event(FakeCall& c, const FakeAccount& a) {
  if (a.role != "photographer" && a.role != "admin")
    return c.reply(403, {{"detail", "Only photographers can create events."}});
  Json body = c.json();
  // The object test has to come first: value() throws on JSON that isn't an object.
  if (!body.is_object() || trimmed(body.value("name", Json())).empty())
    return c.reply(422, {{"detail", {{"code", "name_required"}, {"message", "An event needs a name."}}}});
  FakeEvent e;
  e.id = "ev-" + runtime::uuid_v4().substr(0, 8);
  e.owner = a.user_id;
  // The item is what "/events/my" lists; the remaining fields go to the detail, and event_detail
  // joins the two for a reader.
  e.item = {{"event_id", e.id},
            {"name", trimmed(body["name"])},
            {"created_at", now_text()},
            {"can_upload", true},
            {"can_manage", true},
            {"allow_participant_upload", flag_or(body, "allow_participant_upload", false)}};
  if (body.contains("event_date") && body["event_date"].is_string()) e.item["event_date"] = body["event_date"];
  for (const char* key : kDetailKeys)
    if (body.contains(key) && body[key].is_string()) e.detail[key] = body[key];
  e.detail["join_code"] = join_code();
  e.detail["gallery_theme"] = nullptr;
  std::lock_guard lock(c.platform.mutex());
  auto& lib = library(c.platform);
  lib.events[e.id] = e;
  auto& mine = lib.listed[a.user_id];
  // A new event goes to the front of its owner's list, whereas add_event appends.
  mine.insert(mine.begin(), e.id);
  log_activity(lib, a.user_id, "event.created", e.item["name"].get<std::string>() + " created");
  c.reply(201, event_detail(lib, lib.events[e.id], a.user_id));
}

// Locks twice: first to check rights and name, then to apply the changes. The cover is made in
// between, and nothing is changed before it is ready, so a refused cover leaves the event as it
// was.
void update_event(FakeCall& c, const FakeAccount& a) {
  Json body = c.json();
  if (!body.is_object()) return c.reply(422, {{"detail", "The changes must be an object."}});
  std::optional<std::string> cover_key;
  std::optional<std::int64_t> cover_media;
  {
    std::lock_guard lock(c.platform.mutex());
    FakeEvent* e = visible_event(library(c.platform), c.params[0], a.user_id);
    // An event the user may not see gets the same 404 as one that doesn't exist; 403 is for those
    // who see it but can't manage it.
    if (!e) return c.reply(404, {{"detail", "Event not found"}});
    if (!can_manage(*e, a.user_id))
      return c.reply(403, {{"detail", "Only the event's owner or a manager can change it."}});
    // Leaving the name out is fine in a partial change; sending a blank one isn't.
    if (body.contains("name") && trimmed(body["name"]).empty())
      return c.reply(422, {{"detail", {{"code", "name_required"}, {"message", "An event needs a name."}}}});
  }
  if (body.contains("cover_image_key") && body["cover_image_key"].is_string()) cover_key = body["cover_image_key"];
  if (body.contains("cover_media_id") && body["cover_media_id"].is_number_integer()) cover_media = body["cover_media_id"];
  // The cover's picture is made before the lock is taken: it decodes a whole file.
  std::string cover;
  // When both are sent, the uploaded file wins and the media id is ignored. A key without a usable
  // picture is refused.
  if (cover_key) {
    const auto stored = c.platform.object(*cover_key);
    if (!stored)
      return c.reply(422, {{"detail", {{"code", "cover_not_uploaded"}, {"message", "No file was uploaded for this cover."}}}});
    cover = picture_of(stored->bytes, 640);
    if (cover.empty())
      return c.reply(422, {{"detail",
                            {{"code", "unsupported_cover"},
                             {"message", "This stand-in platform makes covers of JPEG and PNG files only."}}}});
  } else if (cover_media) {
    // media_items answers one entry per id, even an unknown one, so items[0] exists. Media without
    // a thumbnail leave `cover` empty, and the old cover then stays without an error.
    const auto items = media_items(c.platform, {*cover_media});
    cover = items[0].value("thumbnail", "");
  }
  std::lock_guard lock(c.platform.mutex());
  auto& lib = library(c.platform);
  // Looked up again because the event may have been deleted while the lock was free, which would
  // leave the earlier pointer dangling.
  FakeEvent* e = visible_event(lib, c.params[0], a.user_id);
  if (!e) return c.reply(404, {{"detail", "Event not found"}});
  if (body.contains("name")) e->item["name"] = trimmed(body["name"]);
  if (body.contains("event_date")) {
    // A non-empty text sets the date; null, an empty text or another type removes it.
    if (body["event_date"].is_string() && !body["event_date"].get<std::string>().empty()) e->item["event_date"] = body["event_date"];
    else e->item.erase("event_date");
  }
  if (body.contains("allow_participant_upload") && body["allow_participant_upload"].is_boolean())
    e->item["allow_participant_upload"] = body["allow_participant_upload"];
  // Unlike at creation, null is accepted and stored. event_detail then reports null and not its
  // default, since the key is present.
  for (const char* key : kDetailKeys)
    if (body.contains(key) && (body[key].is_string() || body[key].is_null())) e->detail[key] = body[key];
  if (!cover.empty()) {
    e->item["cover_image_url"] = cover;
    if (cover_key) e->detail["cover_image_key"] = *cover_key;
  }
  c.reply(200, event_detail(lib, *e, a.user_id));
}

void delete_event(FakeCall& c, const FakeAccount& a) {
  std::lock_guard lock(c.platform.mutex());
  auto& lib = library(c.platform);
  FakeEvent* e = visible_event(lib, c.params[0], a.user_id);
  if (!e) return c.reply(404, {{"detail", "Event not found"}});
  // Managers may change an event but not delete it.
  if (e->owner != a.user_id) return c.reply(403, {{"detail", "Only the event owner can delete this event."}});
  // Copied before the erase, which destroys the event `e` points to; the log entry below still
  // needs the name.
  const std::string name = e->item.value("name", e->id);
  // Takes the event out of every user's list, not just the owner's, so no list keeps an id that
  // leads nowhere. The media records themselves aren't touched.
  for (auto& [user, ids] : lib.listed) std::erase(ids, c.params[0]);
  lib.events.erase(c.params[0]);
  lib.per_event.erase(c.params[0]);
  log_activity(lib, a.user_id, "event.deleted", name + " deleted");
  c.reply_empty(204);
}

}  // namespace

namespace {

// Adding an event that is already known lists it for another user: the first call's owner and item
// stay, and the new item is ignored. Calling it for user A and then B makes A the owner and B a
// user who can see it.
void list_event(FakePlatform& platform, const std::string& user_id, const Json& item, const std::optional<Json>& stats) {
  std::lock_guard lock(platform.mutex());
  auto& lib = library(platform);
  // An item without a text id is listed as it is and is nothing more.
  const std::string id = item.contains("event_id") && item["event_id"].is_string()
                             ? item["event_id"].get<std::string>()
                             : "\x01item-" + std::to_string(++lib.next_id);
  auto [it, fresh] = lib.events.try_emplace(id);
  if (fresh) {
    it->second.id = id;
    it->second.owner = user_id;
    it->second.item = item;
    it->second.detail["join_code"] = join_code();
  }
  // Applies to a known event too, so the latest fixed statistics replace earlier ones for everyone
  // who reads them.
  if (stats) it->second.stats = *stats;
  lib.listed[user_id].push_back(id);
}

}  // namespace

void add_event(FakePlatform& platform, const std::string& user_id, const nlohmann::json& item) {
  list_event(platform, user_id, item, std::nullopt);
}

void add_event(FakePlatform& platform, const std::string& user_id, const nlohmann::json& item,
               const nlohmann::json& stats) {
  list_event(platform, user_id, item, stats);
}

// Gives full details as this user would see them, not the stored items; ids without an event are
// skipped.
std::vector<nlohmann::json> listed_events(FakePlatform& platform, const std::string& user_id) {
  std::lock_guard lock(platform.mutex());
  auto& lib = library(platform);
  std::vector<nlohmann::json> out;
  for (const auto& id : lib.listed[user_id])
    if (auto it = lib.events.find(id); it != lib.events.end()) out.push_back(event_detail(lib, it->second, user_id));
  return out;
}

// Replaces the whole profile. Totals left out of it are counted when "/photographers/me" is read.
void set_profile(FakePlatform& platform, const std::string& user_id, const nlohmann::json& profile) {
  std::lock_guard lock(platform.mutex());
  library(platform).profiles[user_id] = profile;
}

void set_plans(FakePlatform& platform, const std::string& user_id, const nlohmann::json& plans) {
  std::lock_guard lock(platform.mutex());
  library(platform).plans[user_id] = plans;
}

void set_pro_status(FakePlatform& platform, const std::string& user_id, const nlohmann::json& pro) {
  std::lock_guard lock(platform.mutex());
  library(platform).pro[user_id] = pro;
}

void add_routes_account(FakePlatform& platform) {
  platform.route("GET", "/photographers/me", [](FakeCall& c) {
    // The role is checked before signed_in() so that a valid account of another role gets this
    // 403. A request without an account passes this test and is left to signed_in().
    auto account = c.platform.bearer_account(c.request);
    if (account && account->role != "photographer" && account->role != "admin")
      return c.reply(403, {{"detail", "Not a photographer account"}});
    const auto signed_in = c.signed_in();
    if (!signed_in) return;
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    const auto it = lib.profiles.find(signed_in->user_id);
    if (it == lib.profiles.end()) return c.reply(404, {{"detail", "No photographer profile"}});
    // Figures the profile does not fix are those of the library, as the events' own statistics
    // count them, so that every screen's counts agree.
    Json profile = it->second;
    // Totals given in the profile are kept. A missing one is summed over the user's listed events:
    // a fixed answer of 120 photos and a counted 30 make 150.
    if (!profile.contains("total_events") || !profile.contains("total_photos")) {
      std::int64_t events = 0, photos = 0;
      for (const auto& id : lib.listed[signed_in->user_id]) {
        // Skipped before event_stats, which would otherwise create an empty state for the id.
        if (!lib.events.count(id)) continue;
        ++events;
        photos += event_stats(lib, id, signed_in->user_id).value("total_photos", std::int64_t{0});
      }
      if (!profile.contains("total_events")) profile["total_events"] = events;
      if (!profile.contains("total_photos")) profile["total_photos"] = photos;
    }
    c.reply(200, profile);
  });
  // Having no plan is a normal answer here, 200 with null, unlike the missing profile's 404.
  platform.route("GET", "/plans/mine", [](FakeCall& c) { per_user(c, &Library::plans, 200, {{"account_plan", nullptr}}); });
  platform.route("GET", "/orders/photographer-pro", [](FakeCall& c) {
    per_user(c, &Library::pro, 200, {{"active", false}});
  });

  authed(platform, "GET", "/system/settings", [](FakeCall& c, const FakeAccount&) {
    c.reply(200, {{"default_event_cover_url", nullptr}, {"gallery_zip_export_enabled", true},
                  {"browse_by_person_enabled", true}, {"plugin_tokens_enabled", true}, {"ai_cull_enabled", false},
                  {"cloud_sync_enabled", true}, {"team_chat_enabled", false}});
  });
  authed(platform, "GET", "/packages", [](FakeCall& c, const FakeAccount&) {
    const std::string scope = c.request.query("role_scope").value_or("");
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    // Packages are shown for the "photographer" scope alone; another scope, or none, gets an empty
    // list with 200.
    c.reply(200, {{"role_scope", scope}, {"photographer_packages", scope == "photographer" ? lib.packages : Json::array()}});
  });
  authed(platform, "GET", "/activity", [](FakeCall& c, const FakeAccount& a) {
    const auto event_id = c.request.query("event_id");
    std::lock_guard lock(c.platform.mutex());
    std::vector<Json> feed;
    // An entry without an event_id compares as an empty text, so filtering by an event leaves out
    // what log_activity writes, as that carries no such key.
    for (const auto& entry : library(c.platform).activity[a.user_id])
      if (!event_id || entry.value("event_id", "") == *event_id) feed.push_back(entry);
    // `total` counts the filtered feed before paging, so a client can tell whether more pages
    // follow.
    c.reply(200, {{"items", page_of(c.request, feed)}, {"total", feed.size()}});
  });
  authed(platform, "GET", "/me/managed-pages", [](FakeCall& c, const FakeAccount& a) {
    std::lock_guard lock(c.platform.mutex());
    const auto& pages = library(c.platform).managed_pages[a.user_id];
    c.reply(200, {{"items", pages}, {"total", pages.size()}});
  });

  // "/events/my" before "/events/{}", which would take it for an event id.
  authed(platform, "GET", "/events/my", [](FakeCall& c, const FakeAccount& a) {
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    Json items = Json::array();
    for (const auto& id : lib.listed[a.user_id])
      if (auto it = lib.events.find(id); it != lib.events.end()) items.push_back(it->second.item);
    c.reply(200, {{"items", items}});
  });
  authed(platform, "POST", "/events", create_event);
  authed(platform, "GET", "/events/{}", [](FakeCall& c, const FakeAccount& a) {
    std::lock_guard lock(c.platform.mutex());
    auto& lib = library(c.platform);
    // Visibility is decided under the same lock as the reply is built, so the pointer stays valid
    // throughout.
    const FakeEvent* e = visible_event(lib, c.params[0], a.user_id);
    if (!e) return c.reply(404, {{"detail", "Event not found"}});
    c.reply(200, event_detail(lib, *e, a.user_id));
  });
  authed(platform, "PATCH", "/events/{}", update_event);
  authed(platform, "DELETE", "/events/{}", delete_event);
  // Events this platform does not know answer empty figures.
  authed(platform, "GET", "/events/{}/stats", [](FakeCall& c, const FakeAccount& a) {
    std::lock_guard lock(c.platform.mutex());
    c.reply(200, event_stats(library(c.platform), c.params[0], a.user_id));
  });
}

}  // namespace qv::test::fake
