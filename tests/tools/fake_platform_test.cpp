// The fake platform's own behaviour where the page's contract test cannot look: the web site's
// pages and its sign-in, the rights of guests and organisers, and what arrives by itself (a
// camera's photos, a cloud import's).
#include <regex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/dispatcher.h"
#include "commands/sign_in_commands.h"
#include "fake_platform/demo.h"
#include "fake_platform/fake_content_view.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/library.h"
#include "fake_platform/routes_account.h"
#include "fake_platform/routes_auth.h"
#include "fake_platform/test_client.h"
#include "runtime/thread_pool.h"
#include "support/command_harness.h"
#include "upload/engine.h"

namespace qv::test {
namespace {

using nlohmann::json;

struct Fake : ::testing::Test {
  FakePlatform platform;
  FakeAccount demo = platform.add_account(fake::demo_account());
  httplib::Client http{"127.0.0.1", platform.port()};

  Fake() { fake::seed_demo(platform, demo); }

  // A signed-in request of the API; the answer's status and JSON (null when it has none).
  std::pair<int, json> api(const std::string& method, const std::string& path, const json& body = nullptr,
                           const FakeAccount* as = nullptr) {
    const httplib::Headers auth = {{"Authorization", "Bearer " + platform.issue_access_token(as ? *as : demo)}};
    const std::string target = "/v1" + path;
    httplib::Result r = method == "GET"      ? http.Get(target, auth)
                        : method == "DELETE" ? http.Delete(target, auth)
                        : method == "PATCH"  ? http.Patch(target, auth, body.dump(), "application/json")
                                             : http.Post(target, auth, body.dump(), "application/json");
    if (!r) return {0, nullptr};
    return {r->status, json::parse(r->body, nullptr, false).is_discarded() ? json() : json::parse(r->body)};
  }
};

TEST_F(Fake, EveryPageTheApplicationOpensSaysWhatItStandsFor) {
  fake::add_event(platform, demo.user_id, {{"event_id", "ev-x"}, {"name", "<b>Tom & Jerry</b>"}});
  struct Page {
    std::string path;
    int status;
    std::string says;
  } pages[] = {
      {"/login", 200, "<h1>Sign in to Quorvane</h1>"},
      {"/account", 200, "<h1>Your account</h1>"},
      {"/account/join-photographer", 200, "<h1>Become a photographer</h1>"},
      {"/photographer/dashboard", 200, "<h1>Photographer dashboard</h1>"},
      {"/photographer/go-pro", 200, "<h1>Go Pro</h1>"},
      {"/events/ev-wedding?code=NOPE", 200, "Join code #NOPE is not this event's."},
      {"/events/ev-x", 200, "<h1>Join “&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;”</h1>"},
      {"/events/ev-x/gallery", 200, "<h1>&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;</h1>"},
      {"/events/no-such-event", 404, "This event doesn’t exist"},
  };
  for (const auto& p : pages) {
    const auto r = http.Get(p.path);
    ASSERT_TRUE(r) << p.path;
    EXPECT_EQ(r->status, p.status) << p.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << p.path;
    EXPECT_NE(r->body.find(p.says), std::string::npos) << p.path << ": " << r->body;
    EXPECT_NE(r->body.find("stand-in platform's web site"), std::string::npos) << p.path;
    EXPECT_EQ(r->body.find("<b>Tom"), std::string::npos) << p.path << ": a name is text, never markup";
  }
  const auto plugin = http.Get("/downloads/Quorvane-Lightroom-Plugin.zip");
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->status, 200);
  EXPECT_TRUE(plugin->body.starts_with("PK\x03\x04"));
}

// The profile's figures are those of the library: events made, photos uploaded and deleted or
// restored show in them at once, as in every event's own statistics.
TEST_F(Fake, TheProfilesFiguresFollowTheLibrary) {
  const auto figures = [&] {
    const auto [status, profile] = api("GET", "/photographers/me");
    EXPECT_EQ(status, 200);
    return std::pair{profile.value("total_events", -1), profile.value("total_photos", -1)};
  };
  EXPECT_EQ(figures(), std::pair(3, 0));  // the studio's two events and the marathon it was invited to

  std::vector<std::int64_t> ids;
  for (const char* name : {"a.jpg", "b.jpg", "c.mp4", "d.jpg"}) {
    fake::FakeMedia m;
    m.event_id = "ev-wedding";
    m.filename = name;
    m.media_type = std::string(name).ends_with(".mp4") ? "video" : "photo";
    ids.push_back(fake::add_ready_media(platform, m, "bytes", "data:image/jpeg;base64,AA=="));
  }
  ASSERT_EQ(api("POST", "/events", {{"name", "Rooftop launch"}}).first, 201);
  EXPECT_EQ(figures(), std::pair(4, 3));
  EXPECT_EQ(api("GET", "/events/ev-wedding/stats").second.value("total_photos", -1), 3);

  ASSERT_EQ(api("POST", "/events/ev-wedding/media/batch-delete", {{"media_ids", {ids[0], ids[1]}}}).first, 200);
  EXPECT_EQ(figures(), std::pair(4, 1));
  ASSERT_EQ(api("POST", "/events/ev-wedding/media/batch-restore", {{"media_ids", {ids[1]}}}).first, 200);
  EXPECT_EQ(figures(), std::pair(4, 2));

  // Figures a test fixes stay as it fixed them.
  fake::set_profile(platform, demo.user_id, {{"total_events", 12}, {"total_photos", 400}});
  EXPECT_EQ(figures(), std::pair(12, 400));
}

// The web sign-in ("Sign in with Apple") leaves the site's session in its cookies; the
// application's session check takes it up from the content web view.
TEST_F(Fake, TheWebSignInLeavesASessionTheApplicationTakesUp) {
  const auto wrong = http.Post("/login", "email=demo%40quorvane.test&password=nope", "application/x-www-form-urlencoded");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
  EXPECT_NE(wrong->body.find("value=\"demo@quorvane.test\""), std::string::npos) << "the address stays typed";

  const auto right = http.Post("/login", "email=demo%40quorvane.test&password=demo-password", "application/x-www-form-urlencoded");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 200);
  auto view = std::make_shared<FakeContentView>();
  for (auto [it, end] = right->headers.equal_range("Set-Cookie"); it != end; ++it) {
    const std::string& c = it->second;
    const auto eq = c.find('='), semi = c.find(';');
    view->set_cookie(c.substr(0, eq), c.substr(eq + 1, semi - eq - 1));
  }

  TestClient tc = make_client(platform);
  auto state = std::make_shared<app::AppState>();
  state->api = tc.client;
  state->api->set_content_webview(view);
  state->content_webview = view;
  state->uploader = std::make_shared<upload::Engine>(nullptr, state->api, nullptr, upload::Timings{}, 1);
  CommandHarness commands{state, 8};
  commands::register_sign_in_commands(*commands.dispatcher, {});
  EXPECT_EQ(commands.ok("session_info"), json({{"role", "photographer"}, {"user_id", demo.user_id}}));
  state->pool->wait_idle();
}

// The demo's phone is one the sign-in screen takes (a country code and 10 to 15 digits), and its
// code signs in to the demo studio, not to a new guest.
TEST_F(Fake, TheDemoPhoneSignsInToTheDemoStudio) {
  EXPECT_TRUE(std::regex_match(demo.phone, std::regex(R"(\+[1-9][0-9]{9,14})"))) << demo.phone;
  TestClient tc = make_client(platform);
  auto state = std::make_shared<app::AppState>();
  state->api = tc.client;
  state->uploader = std::make_shared<upload::Engine>(nullptr, state->api, nullptr, upload::Timings{}, 1);
  CommandHarness commands{state, 8};
  commands::register_sign_in_commands(*commands.dispatcher, {});
  commands.ok("request_otp", {{"phone", demo.phone}});
  const auto code = fake::sent_code(platform, demo.phone);
  ASSERT_TRUE(code);
  EXPECT_EQ(commands.ok("verify_otp", {{"phone", demo.phone}, {"otp", *code}}),
            json({{"role", "photographer"}, {"user_id", demo.user_id}}));
  EXPECT_FALSE(fake::listed_events(platform, demo.user_id).empty());
  state->pool->wait_idle();
}

TEST_F(Fake, GuestsAndOrganisersAreRefusedWhatTheirRoleDoesNotAllow) {
  const FakeAccount organiser = platform.add_account({.email = "org@example.test", .role = "attendee"});
  // The marathon is its organiser's; the studio is a guest there.
  EXPECT_EQ(api("PATCH", "/events/ev-shared", {{"name", "Mine now"}}).first, 403);
  EXPECT_EQ(api("DELETE", "/events/ev-shared").first, 403);
  EXPECT_EQ(api("GET", "/events/ev-shared").second.value("can_manage", true), false);
  EXPECT_EQ(api("POST", "/events", {{"name", "Party"}}, &organiser).first, 403);
  EXPECT_EQ(api("POST", "/events", {{"name", "  "}}).first, 422);
  EXPECT_EQ(api("PATCH", "/events/ev-wedding", {{"name", ""}}).first, 422);
  EXPECT_EQ(api("GET", "/events/ev-wedding", nullptr, &organiser).first, 404) << "an event the user does not list";

  // A cover is a picture the page can show: a HEIC file the stand-in cannot turn into one.
  platform.store_object("covers/c.heic", std::string("\0\0\0\x18" "ftypheic", 12));
  const auto heic = api("PATCH", "/events/ev-wedding", {{"cover_image_key", "covers/c.heic"}});
  EXPECT_EQ(heic.first, 422);
  EXPECT_EQ(heic.second["detail"]["code"], "unsupported_cover");
  EXPECT_EQ(api("PATCH", "/events/ev-wedding", {{"cover_image_key", "covers/none.jpg"}}).second["detail"]["code"],
            "cover_not_uploaded");
}

// A flag the request leaves out is the platform's default, in the answer and in every listing
// after it: a null there makes the application's strict reader refuse the whole list.
TEST_F(Fake, WhatARequestLeavesOutTakesThePlatformsDefault) {
  struct Row {
    json body;
    bool allow_participant_upload;
  } rows[] = {
      {{{"name", "Left out"}}, false},
      {{{"name", "Said so"}, {"allow_participant_upload", true}}, true},
      {{{"name", "Null"}, {"allow_participant_upload", nullptr}}, false},
      {{{"name", "Not a flag"}, {"allow_participant_upload", "yes"}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body.dump());
    const auto [status, made] = api("POST", "/events", row.body);
    ASSERT_EQ(status, 201);
    EXPECT_EQ(made["allow_participant_upload"], row.allow_participant_upload);
    const std::string id = made["event_id"];
    EXPECT_EQ(api("GET", "/events/" + id).second["allow_participant_upload"], row.allow_participant_upload);
    json listed;
    const json mine = api("GET", "/events/my").second;
    for (const auto& item : mine["items"])
      if (item["event_id"] == id) listed = item;
    EXPECT_EQ(listed["allow_participant_upload"], row.allow_participant_upload);
  }
}

// A camera session brings a photo with each look after the first two, into the event and its
// album; a cloud import brings its photos into the gallery as it runs.
TEST_F(Fake, PhotosArriveFromACameraSessionAndACloudImport) {
  const auto album = api("POST", "/events/ev-wedding/albums", {{"name", "Ceremony"}}).second["id"].get<std::int64_t>();
  const auto session = api("POST", "/events/ev-wedding/camera-sessions", {{"model_key", "sony-a1"}, {"target_album_id", album}}).second;
  EXPECT_EQ(session["protocol"], "sftp") << "the model's own protocol";
  const std::string status = "/events/ev-wedding/camera-sessions/" + session["session_id"].get<std::string>();
  json seen;
  for (int i = 0; i < 4; ++i) seen = api("GET", status).second;
  EXPECT_EQ(seen["received_count"], 2);
  EXPECT_GT(seen["bytes_received"].get<std::int64_t>(), 0);
  const auto gallery = api("GET", "/events/ev-wedding/gallery").second["items"];
  ASSERT_EQ(gallery.size(), 2u);
  EXPECT_EQ(gallery[0]["original_filename"], "CAM_0001.JPG");
  EXPECT_TRUE(gallery[0]["thumbnail"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(api("GET", "/events/ev-wedding/albums/" + std::to_string(album)).second["media"].size(), 2u);
  EXPECT_EQ(api("DELETE", status).first, 204);
  EXPECT_EQ(api("GET", status).first, 404);

  const auto started = api("POST", "/events/ev-gala/import-from-link", {{"url", "https://www.dropbox.com/sh/x"}});
  EXPECT_EQ(started.second["provider"], "dropbox_link");
  EXPECT_EQ(api("POST", "/events/ev-gala/import-from-link", {{"url", "https://www.dropbox.com/sh/x"}}).second["detail"]["code"],
            "already_running");
  const std::string look = "/events/ev-gala/imports/" + std::to_string(started.second["id"].get<std::int64_t>());
  json r = json::object();
  for (int i = 0; i < 10 && r.value("status", "") != "complete"; ++i) r = api("GET", look).second;
  EXPECT_EQ(r["status"], "complete");
  EXPECT_EQ(r["total_imported"], r["total_expected"]);
  EXPECT_EQ(api("GET", "/events/ev-gala/gallery").second["total"], r["total_imported"]);
  EXPECT_EQ(api("POST", "/events/ev-gala/import-from-link", {{"url", "https://example.com/folder"}}).second["detail"]["code"],
            "unknown_provider");
}

}  // namespace
}  // namespace qv::test
