// The fake platform's management routes: settings, events, albums, people, gallery trash,
// clusters, camera sessions and plugin tokens. Small in-memory state, enough for the application
// to be tried against it; tests that need exact answers script them instead.
#include <algorithm>
#include <set>

#include "fake_platform/fake_platform.h"
#include "fake_platform/upload_routes.h"

namespace qv::test::fake {

namespace {

using nlohmann::json;

struct Album {
  std::int64_t id = 0;
  std::string name;
  std::string description;
  std::vector<std::int64_t> media;
};

struct DataState {
  std::int64_t next_id = 1000;
  std::map<std::string, std::vector<Album>> albums;                     // by event id
  std::map<std::string, std::map<std::string, std::vector<json>>> people;  // event → "participants"/"editors"
  std::map<std::string, std::set<std::int64_t>> trash;                  // by event id
  std::map<std::string, json> camera_sessions;                          // by session id
  std::map<std::string, std::vector<json>> plugin_tokens;               // by photographer
};

DataState& state(FakePlatform& p) { return p.module_state<DataState>("data"); }

json album_json(const Album& a) {
  return {{"id", a.id}, {"name", a.name}, {"description", a.description}, {"media_count", a.media.size()},
          {"cover_url", nullptr}};
}

json page(const json& items) { return {{"items", items}, {"total", items.size()}}; }

void add_people_routes(FakePlatform& p, const std::string& kind) {
  authed(p, "GET", "/events/{}/" + kind, [kind](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    c.reply(200, page(json(state(c.platform).people[c.params[0]][kind])));
  });
  authed(p, "POST", "/events/{}/" + kind, [kind](FakeCall& c, const FakeAccount&) {
    const json body = c.json();
    const std::string email = body.value("email", "");
    const std::string phone = body.value("phone", "");
    if (email.empty() && phone.empty()) return c.reply(422, {{"detail", "email or phone required"}});
    std::lock_guard lock(c.platform.mutex());
    auto& s = state(c.platform);
    json entry = {{"id", ++s.next_id}, {"status", "invited"}};
    if (!email.empty()) entry["email"] = email;
    if (!phone.empty()) entry["phone"] = phone;
    s.people[c.params[0]][kind].push_back(entry);
    c.reply(201, {{"item", entry}, {"invite_delivery", email.empty() ? "sms" : "email"}});
  });
  authed(p, "DELETE", "/events/{}/" + kind + "/{}", [kind](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    auto& list = state(c.platform).people[c.params[0]][kind];
    const auto id = to_id(c.params[1]);
    std::erase_if(list, [id](const json& e) { return e["id"] == id; });
    c.reply_empty(204);
  });
}

}  // namespace

// Every route wants a valid bearer (authed); the acting photographer (when sent) owns the plugin tokens.
void add_routes_data(FakePlatform& p) {
  authed(p, "GET", "/system/settings", [](FakeCall& c, const FakeAccount&) {
    c.reply(200, {{"default_event_cover_url", nullptr}, {"gallery_zip_export_enabled", true},
                  {"browse_by_person_enabled", true}, {"plugin_tokens_enabled", true}, {"ai_cull_enabled", false},
                  {"cloud_sync_enabled", true}, {"team_chat_enabled", false}});
  });
  authed(p, "GET", "/packages", [](FakeCall& c, const FakeAccount&) {
    c.reply(200, page(json::array({{{"package_key", "pro-monthly"}, {"display_name", "Pro (monthly)"},
                                    {"price_inr", 999}, {"role_scope", c.request.query("role_scope").value_or("")}}})));
  });
  authed(p, "GET", "/activity", [](FakeCall& c, const FakeAccount&) { c.reply(200, page(json::array())); });
  authed(p, "GET", "/me/managed-pages", [](FakeCall& c, const FakeAccount&) { c.reply(200, page(json::array())); });

  authed(p, "GET", "/events/{}/engagement", [](FakeCall& c, const FakeAccount&) {
    c.reply(200, {{"totals", {{"engaged_photos", 0}, {"downloads", 0}, {"favorites", 0}, {"selections", 0}}},
                  {"top_downloaded", json::array()}, {"top_favorited", json::array()},
                  {"top_selected", json::array()}});
  });

  authed(p, "GET", "/events/{}/albums", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    json items = json::array();
    for (const auto& a : state(c.platform).albums[c.params[0]]) items.push_back(album_json(a));
    c.reply(200, page(items));
  });
  authed(p, "POST", "/events/{}/albums", [](FakeCall& c, const FakeAccount&) {
    const json body = c.json();
    std::lock_guard lock(c.platform.mutex());
    auto& s = state(c.platform);
    Album a{++s.next_id, body.value("name", ""), body.value("description", ""), {}};
    s.albums[c.params[0]].push_back(a);
    c.reply(201, album_json(a));
  });
  authed(p, "GET", "/events/{}/albums/{}", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    for (const auto& a : state(c.platform).albums[c.params[0]]) {
      if (a.id != to_id(c.params[1])) continue;
      json out = album_json(a);
      out["media"] = json::array();
      for (auto m : a.media) out["media"].push_back({{"id", m}, {"media_type", "photo"}});
      return c.reply(200, out);
    }
    c.reply(404, {{"detail", "Album not found"}});
  });
  authed(p, "PATCH", "/events/{}/albums/{}", [](FakeCall& c, const FakeAccount&) {
    const json body = c.json();
    std::lock_guard lock(c.platform.mutex());
    for (auto& a : state(c.platform).albums[c.params[0]]) {
      if (a.id != to_id(c.params[1])) continue;
      if (body.is_object() && body.contains("name") && body["name"].is_string()) a.name = body["name"];
      return c.reply(200, album_json(a));
    }
    c.reply(404, {{"detail", "Album not found"}});
  });
  authed(p, "DELETE", "/events/{}/albums/{}", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    const auto id = to_id(c.params[1]);
    std::erase_if(state(c.platform).albums[c.params[0]], [id](const Album& a) { return a.id == id; });
    c.reply_empty(204);
  });
  authed(p, "POST", "/events/{}/albums/{}/media", [](FakeCall& c, const FakeAccount&) {
    const json body = c.json();
    std::lock_guard lock(c.platform.mutex());
    for (auto& a : state(c.platform).albums[c.params[0]]) {
      if (a.id != to_id(c.params[1])) continue;
      if (body.is_object() && body.contains("media_ids") && body["media_ids"].is_array())
        for (const auto& m : body["media_ids"])
          if (m.is_number_integer()) a.media.push_back(m.get<std::int64_t>());
      return c.reply(200, {{"added", body.value("media_ids", json::array()).size()}});
    }
    c.reply(404, {{"detail", "Album not found"}});
  });
  authed(p, "DELETE", "/events/{}/albums/{}/media/{}", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    for (auto& a : state(c.platform).albums[c.params[0]])
      if (a.id == to_id(c.params[1])) std::erase(a.media, to_id(c.params[2]));
    c.reply_empty(204);
  });
  authed(p, "GET", "/events/{}/album-selection/received", [](FakeCall& c, const FakeAccount&) {
    c.reply(200, {{"people", 0}, {"selections", json::array()}});
  });

  add_people_routes(p, "participants");
  add_people_routes(p, "editors");

  // What was uploaded to the event and is not in its trash, a page at a time.
  authed(p, "GET", "/events/{}/gallery", [](FakeCall& c, const FakeAccount&) {
    auto items = gallery_items(c.platform, c.params[0]);
    std::set<std::int64_t> trash;
    {
      std::lock_guard lock(c.platform.mutex());
      trash = state(c.platform).trash[c.params[0]];
    }
    const auto type = c.request.query("media_type");
    std::erase_if(items, [&](const json& it) {
      return trash.count(it["media_id"].get<std::int64_t>()) > 0 || (type && it["media_type"] != *type);
    });
    auto number = [&](const char* name, std::size_t otherwise) {
      const auto v = c.request.query(name);
      return v ? static_cast<std::size_t>(std::max<std::int64_t>(to_id(*v), 0)) : otherwise;
    };
    const std::size_t total = items.size();
    const std::size_t offset = std::min(number("offset", 0), total);
    const std::size_t end = std::min(total, offset + std::min(number("limit", total), total));
    json shown = json::array();
    for (std::size_t i = offset; i < end; ++i) shown.push_back(items[i]);
    c.reply(200, {{"items", shown}, {"total", total}});
  });
  authed(p, "GET", "/events/{}/media/deleted", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    json items = json::array();
    for (auto id : state(c.platform).trash[c.params[0]]) items.push_back({{"id", id}, {"media_type", "photo"}});
    c.reply(200, page(items));
  });
  for (const char* op : {"batch-delete", "batch-restore"}) {
    authed(p, "POST", std::string("/events/{}/media/") + op, [restore = op == std::string("batch-restore")](
                                                              FakeCall& c, const FakeAccount&) {
      const json body = c.json();
      if (!body.is_object() || !body.contains("media_ids") || !body["media_ids"].is_array())
        return c.reply(422, {{"detail", "media_ids required"}});
      if (body["media_ids"].size() > 100) return c.reply(422, {{"detail", "at most 100 media_ids"}});
      std::lock_guard lock(c.platform.mutex());
      auto& trash = state(c.platform).trash[c.params[0]];
      for (const auto& m : body["media_ids"]) {
        if (!m.is_number_integer()) continue;
        if (restore) trash.erase(m.get<std::int64_t>());
        else trash.insert(m.get<std::int64_t>());
      }
      c.reply(200, {{"processed", body["media_ids"].size()}});
    });
  }
  authed(p, "POST", "/events/{}/media/{}/restore", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    state(c.platform).trash[c.params[0]].erase(to_id(c.params[1]));
    c.reply_empty(204);
  });
  authed(p, "GET", "/events/{}/clusters", [](FakeCall& c, const FakeAccount&) {
    c.reply(200, {{"status", "empty"}, {"people", json::array()}});
  });
  authed(p, "GET", "/events/{}/clusters/{}/photos", [](FakeCall& c, const FakeAccount&) {
    c.reply(200, page(json::array()));
  });
  authed(p, "POST", "/events/{}/clusters/rebuild", [](FakeCall& c, const FakeAccount&) {
    c.reply(202, {{"status", "building"}});
  });

  authed(p, "GET", "/camera-ingest/access", [](FakeCall& c, const FakeAccount& a) {
    c.reply(200, {{"enabled", a.role == "photographer" || a.role == "admin"}});
  });
  authed(p, "GET", "/camera-models", [](FakeCall& c, const FakeAccount&) {
    c.reply(200, {{"models", json::array({{{"model_key", "generic-ftps"}, {"label", "Any FTPS camera"},
                                           {"make", "Generic"}, {"selected_protocol", "ftps"},
                                           {"needs_accessory", false}}})}});
  });
  authed(p, "POST", "/events/{}/camera-sessions", [](FakeCall& c, const FakeAccount&) {
    const json body = c.json();
    std::lock_guard lock(c.platform.mutex());
    auto& s = state(c.platform);
    const std::string id = "cs-" + std::to_string(++s.next_id);
    json session = {{"id", id}, {"event_id", c.params[0]}, {"protocol", body.value("protocol_pref", "ftps")},
                    {"host", "127.0.0.1"}, {"port", 990}, {"username", id}, {"password", "pw-" + id},
                    {"received_count", 0}, {"bytes_received", 0}, {"last_seen_at", nullptr}};
    s.camera_sessions[id] = session;
    c.reply(201, session);
  });
  authed(p, "GET", "/events/{}/camera-sessions/{}", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    auto& sessions = state(c.platform).camera_sessions;
    auto it = sessions.find(c.params[1]);
    if (it == sessions.end()) return c.reply(404, {{"detail", "Session not found"}});
    json status = it->second;
    status.erase("password");
    c.reply(200, status);
  });
  authed(p, "DELETE", "/events/{}/camera-sessions/{}", [](FakeCall& c, const FakeAccount&) {
    std::lock_guard lock(c.platform.mutex());
    state(c.platform).camera_sessions.erase(c.params[1]);
    c.reply_empty(204);
  });

  auto owner = [](const FakeCall& c, const FakeAccount& a) {
    return c.request.header("X-Acting-Photographer-Id").value_or(a.user_id);
  };
  authed(p, "GET", "/photographer/plugin-tokens", [owner](FakeCall& c, const FakeAccount& a) {
    std::lock_guard lock(c.platform.mutex());
    c.reply(200, page(json(state(c.platform).plugin_tokens[owner(c, a)])));
  });
  authed(p, "POST", "/photographer/plugin-tokens", [owner](FakeCall& c, const FakeAccount& a) {
    const json body = c.json();
    std::lock_guard lock(c.platform.mutex());
    auto& s = state(c.platform);
    const auto id = ++s.next_id;
    json listed = {{"id", id}, {"label", body.value("label", "")}, {"last_used_at", nullptr}};
    s.plugin_tokens[owner(c, a)].push_back(listed);
    // The token itself is shown once, at creation.
    json created = listed;
    created["token"] = "qvp_" + std::to_string(id) + "_" + FakePlatform::sha256_hex(std::to_string(id)).substr(0, 24);
    c.reply(201, created);
  });
  authed(p, "DELETE", "/photographer/plugin-tokens/{}", [owner](FakeCall& c, const FakeAccount& a) {
    std::lock_guard lock(c.platform.mutex());
    const auto id = to_id(c.params[0]);
    std::erase_if(state(c.platform).plugin_tokens[owner(c, a)], [id](const json& t) { return t["id"] == id; });
    c.reply_empty(204);
  });
}

}  // namespace qv::test::fake
