// Every platform management command through the dispatcher against the fake platform: the exact
// request that reaches the platform, and what the page gets back for each kind of answer.
#include <map>
#include <optional>
#include <set>

#include "config/config.h"
#include "data/fixture.h"

namespace qv::test {
namespace {

// The kinds of answer the fake platform gives. Blank is a 200 whose body is whitespace, and
// Dropped is a connection that ends without an answer.
enum class Outcome { Success, Blank, Forbidden, NotFound, Dropped };

// Keys are out of order at both levels, so a reply that was parsed and written again differs from
// one that was copied through. The page gets the sorted form below.
constexpr const char* kAnswer = R"({"z":[{"b":1,"a":2}],"a":"x"})";
constexpr const char* kAnswerSorted = R"({"a":"x","z":[{"a":2,"b":1}]})";
// Here too the keys are unsorted, message before code. Error replies are expected to carry these
// bytes unchanged, so an error body must not be parsed and written again.
constexpr const char* kErrBody = R"({"detail":{"message":"nope","code":"no_access"}})";

// What the page should get for one outcome. With prefix left false the whole text has to match.
struct Expect {
  bool ok;
  std::string text;
  bool prefix = false;  // the text is the start of an error whose rest is the client's wording
};

// One call of a command, with the request it must cause. The trailing members have defaults, so a
// row for a plain GET can stop after its path.
struct Case {
  const char* cmd;
  const char* args;
  const char* method;
  // Path segments and query values are escaped differently. The id "a/b?c#d e%" becomes
  // a%2Fb%3Fc%23d%20e%25 in a segment, where a space is %20, while " a&b " becomes +a%26b+ in a
  // query, where a space is a plus sign.
  const char* path;             // the raw target below the API base, query included
  // Keys stand in sorted order at every level, since that is how the body is written: a payload of
  // z, a and unknown goes out as a, unknown, z. Unknown keys and nulls inside a payload are passed
  // on, and a payload that is itself null is sent as the body null.
  const char* body = nullptr;   // exact bytes; nullptr: no body and no Content-Type
  // The id is trimmed before it is sent, so "  ph-9 " arrives as ph-9. A missing, null, empty or
  // blank id sends no header at all, rather than an empty one.
  const char* acting = nullptr;  // the X-Acting-Photographer-Id sent; nullptr: none
  // Outcomes absent from the map fall back to pass_through. The batch rows use that for Dropped,
  // where just the start of the error is compared. For managed_pages a 403 or 404 is turned into
  // an empty list, and system_settings reports a 403 as "backend 403: " instead of "forbidden: ".
  std::map<Outcome, Expect> special = {};  // replies that differ from a pass-through command's
};

// Builds the platform's side of an outcome; pass_through gives the page's side of the same
// outcome, and the two have to be changed together.
Answer answer_for(Outcome o) {
  switch (o) {
    case Outcome::Success: return Answer::text(200, kAnswer, "application/json");
    // Whitespace instead of an empty string, so the command has to recognise a blank body and not
    // just one of length zero.
    case Outcome::Blank: return Answer::text(200, "  \n", "application/json");
    case Outcome::Forbidden: return Answer::text(403, kErrBody, "application/json");
    case Outcome::NotFound: return Answer::text(404, kErrBody, "application/json");
    case Outcome::Dropped: return Answer::dropped();
  }
  return {};
}

// The reply of a command that adds no handling of its own: JSON comes back with its keys sorted, a
// blank body becomes null, and a 403 has its own prefix where the 404 shows its status number.
// Errors keep the platform's body as it came.
Expect pass_through(Outcome o) {
  switch (o) {
    case Outcome::Success: return {true, kAnswerSorted};
    case Outcome::Blank: return {true, "null"};
    case Outcome::Forbidden: return {false, std::string("forbidden: ") + kErrBody};
    case Outcome::NotFound: return {false, std::string("backend 404: ") + kErrBody};
    // The text after the prefix depends on the HTTP client, so it is not compared.
    case Outcome::Dropped: return {false, "network error: ", true};
  }
  return {};
}

// Used in failure messages, to tell which outcome of a row went wrong.
const char* name(Outcome o) {
  switch (o) {
    case Outcome::Success: return "success";
    case Outcome::Blank: return "blank body";
    case Outcome::Forbidden: return "403";
    case Outcome::NotFound: return "404";
    case Outcome::Dropped: return "dropped connection";
  }
  return "";
}

// The wording a bulk command adds when its first chunk fails. The "d" completes the verb, so
// batch-delete reads batch-deleted. The 0/2 is fixed, so a row that uses this must pass exactly
// two ids.
std::string batch_failure(const std::string& error, const char* op) {
  return error + " (after 0/2 already " + op + "d \u2014 retry the rest)";
}

// The reply to system_settings when the platform's answer holds none of the known fields, as with
// kAnswer: each field takes its default, and the unknown keys a and z are dropped. The fields come
// in this fixed order, not sorted as in pass-through replies.
const std::string kDefaultSettings =
    R"({"default_event_cover_url":null,"default_event_cover_focal_x":0.5,"default_event_cover_focal_y":0.5,)"
    R"("gallery_zip_export_enabled":false,"browse_by_person_enabled":false,"plugin_tokens_enabled":false,)"
    R"("ai_cull_enabled":false,"cloud_sync_enabled":false,"team_chat_enabled":false})";

// The first row of a command is run with every outcome; later rows show argument edge cases and
// are run with a success only.
const std::vector<Case>& cases() {
  // Text arguments are not all treated alike, and the rows pin the difference. An album's
  // description and a participant's email are trimmed and left out when blank, while an album's
  // name and a camera session's protocolPref are sent with their blanks. For gallery_list an empty
  // filter is left out, but for activity_list an empty eventId is still sent as event_id=. The
  // value of top is clamped to 1..50, so 0 is sent as 1 and 51 as 50. Repeated media ids are kept,
  // in the order given.
  static const std::vector<Case> kCases = {
      // Events.
      {"create_event", R"({"payload":{"name":"Wedding","date":"2024-06-01"}})", "POST", "/events",
       R"({"date":"2024-06-01","name":"Wedding"})"},
      {"create_event", R"({"payload":null})", "POST", "/events", "null"},
      {"event_detail", R"({"eventId":"ev-1"})", "GET", "/events/ev-1"},
      {"event_detail", R"({"eventId":"a/b?c#d e%"})", "GET", "/events/a%2Fb%3Fc%23d%20e%25"},
      {"event_stats", R"({"eventId":"ev-1"})", "GET", "/events/ev-1/stats"},
      {"update_event", R"({"eventId":"ev-1","payload":{"z":1,"a":{"y":true,"b":null},"unknown":[]}})", "PATCH",
       "/events/ev-1", R"({"a":{"b":null,"y":true},"unknown":[],"z":1})"},
      {"delete_event", R"({"eventId":"ev-1"})", "DELETE", "/events/ev-1"},
      {"event_engagement", R"({"eventId":"ev-1","top":12})", "GET", "/events/ev-1/engagement?top=12"},
      {"event_engagement", R"({"eventId":"ev-1","top":0})", "GET", "/events/ev-1/engagement?top=1"},
      {"event_engagement", R"({"eventId":"ev-1","top":50})", "GET", "/events/ev-1/engagement?top=50"},
      {"event_engagement", R"({"eventId":"ev-1","top":51})", "GET", "/events/ev-1/engagement?top=50"},
      {"event_engagement", R"({"eventId":"ev-1","top":4294967295})", "GET", "/events/ev-1/engagement?top=50"},

      // Settings, packages, activity, managed pages.
      {"system_settings", "{}", "GET", "/system/settings", nullptr, nullptr,
       {{Outcome::Success, {true, kDefaultSettings}},
        {Outcome::Blank, {false, "network error: ", true}},
        {Outcome::Forbidden, {false, std::string("backend 403: ") + kErrBody}}}},
      {"packages_catalog", R"({"roleScope":"photographer"})", "GET", "/packages?role_scope=photographer"},
      {"packages_catalog", R"({"roleScope":" a&b "})", "GET", "/packages?role_scope=+a%26b+"},
      {"packages_catalog", R"({"roleScope":""})", "GET", "/packages?role_scope="},
      {"activity_list", R"({"eventId":null,"limit":20,"offset":40})", "GET", "/activity?limit=20&offset=40"},
      {"activity_list", R"({"eventId":"","limit":0,"offset":0})", "GET", "/activity?limit=0&offset=0&event_id="},
      {"activity_list", R"({"eventId":" ev-1","limit":1,"offset":2})", "GET",
       "/activity?limit=1&offset=2&event_id=+ev-1"},
      {"managed_pages", "{}", "GET", "/me/managed-pages", nullptr, nullptr,
       {{Outcome::Forbidden, {true, R"({"items":[]})"}}, {Outcome::NotFound, {true, R"({"items":[]})"}}}},

      // Albums and selections.
      {"albums_list", R"({"eventId":"ev-1"})", "GET", "/events/ev-1/albums"},
      {"album_create", R"({"eventId":"ev-1","name":" Ceremony ","description":"  vows  "})", "POST",
       "/events/ev-1/albums", R"({"description":"vows","name":" Ceremony "})"},
      {"album_create", R"({"eventId":"ev-1","name":"","description":null})", "POST", "/events/ev-1/albums",
       R"({"name":""})"},
      {"album_create", R"({"eventId":"ev-1","name":"A","description":" \t "})", "POST", "/events/ev-1/albums",
       R"({"name":"A"})"},
      {"album_create", R"({"eventId":"ev-1","name":"A"})", "POST", "/events/ev-1/albums", R"({"name":"A"})"},
      {"album_detail", R"({"eventId":"ev-1","albumId":7,"limit":60,"offset":0})", "GET",
       "/events/ev-1/albums/7?limit=60&offset=0"},
      {"album_update", R"({"eventId":"ev-1","albumId":7,"payload":{"name":"B","cover_media_id":3}})", "PATCH",
       "/events/ev-1/albums/7", R"({"cover_media_id":3,"name":"B"})"},
      {"album_update", R"({"eventId":"ev-1","albumId":7,"payload":null})", "PATCH", "/events/ev-1/albums/7", "null"},
      {"album_delete", R"({"eventId":"ev-1","albumId":7,"deleteWithMedia":false})", "DELETE",
       "/events/ev-1/albums/7?delete_with_media=false"},
      {"album_delete", R"({"eventId":"ev-1","albumId":-7,"deleteWithMedia":true})", "DELETE",
       "/events/ev-1/albums/-7?delete_with_media=true"},
      {"album_add_media", R"({"eventId":"ev-1","albumId":7,"mediaIds":[3,1,3]})", "POST", "/events/ev-1/albums/7/media",
       R"({"media_ids":[3,1,3]})"},
      {"album_add_media", R"({"eventId":"ev-1","albumId":7,"mediaIds":[]})", "POST", "/events/ev-1/albums/7/media",
       R"({"media_ids":[]})"},
      {"album_remove_media", R"({"eventId":"ev-1","albumId":7,"mediaId":9})", "DELETE",
       "/events/ev-1/albums/7/media/9"},
      {"album_selections_received", R"({"eventId":"ev-1"})", "GET", "/events/ev-1/album-selection/received"},

      // Participants and editors: the same requests but for the path segment.
      {"participants_list", R"({"eventId":"ev-1"})", "GET", "/events/ev-1/participants"},
      {"participant_add", R"({"eventId":"ev-1","email":"  guest@example.test ","phone":null})", "POST",
       "/events/ev-1/participants", R"({"email":"guest@example.test"})"},
      {"participant_add", R"({"eventId":"ev-1","email":"  ","phone":""})", "POST", "/events/ev-1/participants", "{}"},
      {"participant_add", R"({"eventId":"ev-1"})", "POST", "/events/ev-1/participants", "{}"},
      {"participant_remove", R"({"eventId":"ev-1","participantId":11})", "DELETE", "/events/ev-1/participants/11"},
      {"editors_list", R"({"eventId":"ev-1"})", "GET", "/events/ev-1/editors"},
      {"editor_add", R"({"eventId":"ev-1","phone":" +15550100 ","email":"crew@example.test"})", "POST",
       "/events/ev-1/editors", R"({"email":"crew@example.test","phone":"+15550100"})"},
      {"editor_remove", R"({"eventId":"ev-1","editorId":12})", "DELETE", "/events/ev-1/editors/12"},

      // Gallery, trash and clusters.
      {"gallery_list", R"({"eventId":"ev-1","limit":60,"offset":120,"mediaType":" video ","dateTo":"2024-06-02","dateFrom":"2024-06-01"})",
       "GET", "/events/ev-1/gallery?limit=60&offset=120&media_type=video&date_from=2024-06-01&date_to=2024-06-02"},
      {"gallery_list", R"({"eventId":"ev-1","limit":60,"offset":0,"mediaType":"  ","dateFrom":"","dateTo":null})",
       "GET", "/events/ev-1/gallery?limit=60&offset=0"},
      {"deleted_list", R"({"eventId":"ev-1","limit":60,"offset":0})", "GET",
       "/events/ev-1/media/deleted?limit=60&offset=0"},
      {"restore_media", R"({"eventId":"ev-1","mediaId":-5})", "POST", "/events/ev-1/media/-5/restore"},
      {"batch_delete", R"({"eventId":"ev-1","mediaIds":[4,2],"cull":true})", "POST", "/events/ev-1/media/batch-delete",
       R"({"cull":true,"media_ids":[4,2]})", nullptr,
       {{Outcome::Success, {true, R"({"chunks":1,"processed":2,"requested":2})"}},
        {Outcome::Blank, {true, R"({"chunks":1,"processed":2,"requested":2})"}},
        {Outcome::Forbidden, {false, batch_failure(std::string("forbidden: ") + kErrBody, "batch-delete")}},
        {Outcome::NotFound, {false, batch_failure(std::string("backend 404: ") + kErrBody, "batch-delete")}}}},
      {"batch_delete", R"({"eventId":"ev-1","mediaIds":[4,4]})", "POST", "/events/ev-1/media/batch-delete",
       R"({"cull":false,"media_ids":[4,4]})", nullptr,
       {{Outcome::Success, {true, R"({"chunks":1,"processed":2,"requested":2})"}}}},
      {"batch_delete", R"({"eventId":"ev-1","mediaIds":[4,2],"cull":null})", "POST",
       "/events/ev-1/media/batch-delete", R"({"cull":false,"media_ids":[4,2]})", nullptr,
       {{Outcome::Success, {true, R"({"chunks":1,"processed":2,"requested":2})"}}}},
      {"batch_restore", R"({"eventId":"ev-1","mediaIds":[4,2],"cull":true})", "POST",
       "/events/ev-1/media/batch-restore", R"({"media_ids":[4,2]})", nullptr,
       {{Outcome::Success, {true, R"({"chunks":1,"processed":2,"requested":2})"}},
        {Outcome::Blank, {true, R"({"chunks":1,"processed":2,"requested":2})"}},
        {Outcome::Forbidden, {false, batch_failure(std::string("forbidden: ") + kErrBody, "batch-restore")}},
        {Outcome::NotFound, {false, batch_failure(std::string("backend 404: ") + kErrBody, "batch-restore")}}}},
      {"clusters_list", R"({"eventId":"ev-1"})", "GET", "/events/ev-1/clusters"},
      {"cluster_photos", R"({"eventId":"ev-1","personId":-3,"limit":30,"offset":60})", "GET",
       "/events/ev-1/clusters/-3/photos?limit=30&offset=60"},
      {"clusters_rebuild", R"({"eventId":"ev-1"})", "POST", "/events/ev-1/clusters/rebuild"},

      // Camera ingest.
      {"camera_access", "{}", "GET", "/camera-ingest/access"},
      {"camera_models", "{}", "GET", "/camera-models"},
      {"camera_session_create", R"({"eventId":"ev-1","modelKey":"canon-r5","protocolPref":" ftps ","targetAlbumId":7})",
       "POST", "/events/ev-1/camera-sessions", R"({"model_key":"canon-r5","protocol_pref":" ftps ","target_album_id":7})"},
      {"camera_session_create", R"({"eventId":"ev-1"})", "POST", "/events/ev-1/camera-sessions", "{}"},
      {"camera_session_create", R"({"eventId":"ev-1","modelKey":"","targetAlbumId":null})", "POST",
       "/events/ev-1/camera-sessions", R"({"model_key":""})"},
      {"camera_session_status", R"({"eventId":"ev-1","sessionId":"cs/1?x"})", "GET",
       "/events/ev-1/camera-sessions/cs%2F1%3Fx"},
      {"camera_session_revoke", R"({"eventId":"ev-1","sessionId":"cs-1"})", "DELETE", "/events/ev-1/camera-sessions/cs-1"},

      // Plugin tokens, on behalf of another photographer when asked.
      {"plugin_tokens_list", R"({"actingPhotographerId":"  ph-9 "})", "GET", "/photographer/plugin-tokens", nullptr,
       "ph-9"},
      {"plugin_tokens_list", "{}", "GET", "/photographer/plugin-tokens"},
      {"plugin_tokens_list", R"({"actingPhotographerId":null})", "GET", "/photographer/plugin-tokens"},
      {"plugin_tokens_list", R"({"actingPhotographerId":""})", "GET", "/photographer/plugin-tokens"},
      {"plugin_tokens_list", R"({"actingPhotographerId":" \t "})", "GET", "/photographer/plugin-tokens"},
      {"plugin_token_create", R"({"label":" Studio PC ","actingPhotographerId":"ph-9"})", "POST",
       "/photographer/plugin-tokens", R"({"label":" Studio PC "})", "ph-9"},
      {"plugin_token_create", R"({"label":"Laptop"})", "POST", "/photographer/plugin-tokens", R"({"label":"Laptop"})"},
      {"plugin_token_revoke", R"({"id":21,"actingPhotographerId":"ph-9"})", "DELETE", "/photographer/plugin-tokens/21",
       nullptr, "ph-9"},
      {"plugin_token_revoke", R"({"id":21})", "DELETE", "/photographer/plugin-tokens/21"},
  };
  // Built on the first call, when kDefaultSettings has already been initialised, and kept until
  // the program ends, so the reference stays valid.
  return kCases;
}

// Adds the checks of what reached the platform; the checks of the reply are in the tests
// themselves.
class DataCommandTable : public DataFixture {
 protected:
  // `resent`: the transport may send a request once more after its reused connection was reset
  // before any answer; each copy must still be the exact request.
  void check_request(const Case& c, const std::string& where, bool resent = false) {
    const auto log = platform_.requests();
    // An empty log fails here even for a dropped connection, since the request must have arrived
    // before the drop. The assertion leaves this helper alone, so the caller still goes on to
    // compare the reply.
    ASSERT_TRUE(log.size() == 1 || (resent && log.size() == 2)) << where << ": " << log.size() << " requests";
    for (const LoggedRequest& r : log) check_one(c, r, where);
  }

  void check_one(const Case& c, const LoggedRequest& r, const std::string& where) {
    expect_request(r, c.method, c.path, c.body, where);
    // A header that is absent compares equal to nullopt, whereas one sent with an empty value
    // would not.
    if (c.acting) EXPECT_EQ(r.header("X-Acting-Photographer-Id"), c.acting) << where;
    else EXPECT_EQ(r.header("X-Acting-Photographer-Id"), std::nullopt) << where;
    // Expected on each request, whatever the command. The version is taken from the config
    // constant, so a version change needs no edit here.
    EXPECT_EQ(r.header("x-client"), std::string("quorvane-app-desktop/") + config::kVersion) << where;
  }
};

TEST_F(DataCommandTable, EveryCommandSendsItsRequestAndAnswersEachOutcome) {
  // Commands met so far. insert reports true the first time a name is added, which marks the first
  // row of each command.
  std::set<std::string> seen;
  for (const Case& c : cases()) {
    const bool first = seen.insert(c.cmd).second;
    // Success has to stay first in this list: later rows of a command leave the loop at the first
    // other outcome, and with another order they would run nothing.
    for (Outcome o : {Outcome::Success, Outcome::Blank, Outcome::Forbidden, Outcome::NotFound, Outcome::Dropped}) {
      if (!first && o != Outcome::Success) break;
      const std::string where = std::string(c.cmd) + " " + c.args + " / " + name(o);
      // The log and the scripts live as long as the fixture, so both are emptied for each outcome;
      // otherwise check_request would count the requests of earlier calls too.
      platform_.clear_log();
      platform_.clear_scripts();
      const bool dropped = o == Outcome::Dropped;
      // One script serves rows of all methods and paths, so a wrong request is found by
      // check_request and not by a missing answer. The answer is given twice because a dropped
      // request may be sent again, and the second copy must meet the same outcome.
      platform_.script("", "/*", {answer_for(o), answer_for(o)});
      const Reply got = call(c.cmd, c.args);
      // A second request is tolerated for the dropped outcome alone; with any other answer, a
      // repeat is a failure.
      check_request(c, where, dropped);

      auto it = c.special.find(o);
      // The row's own expectation wins over the general one.
      const Expect want = it != c.special.end() ? it->second : pass_through(o);
      EXPECT_EQ(got.ok, want.ok) << where << ": " << got.text;
      // With a prefix, the full reply is put in the message, because the rest of it is not fixed
      // by the table.
      if (want.prefix) EXPECT_TRUE(got.text.starts_with(want.text)) << where << ": " << got.text;
      else EXPECT_EQ(got.text, want.text) << where;
    }
  }
}

// Arguments the shell refuses, and ids and headers that cannot be sent: nothing reaches the platform.
TEST_F(DataCommandTable, RefusedBeforeAnythingIsSent) {
  struct Refusal {
    const char* cmd;
    const char* args;
    const char* error;  // the start of the page's text
  };
  // The numeric rows sit just outside the accepted type: 4294967296 is one more than a u32 holds,
  // while 4294967295 is accepted as top in the table above. Strings are not converted to numbers,
  // so "3" and "12" are refused. The ids "." and ".." are refused because escaping leaves dots as
  // they are, whereas a slash is escaped and sent. In the header rows the backslash is doubled so
  // that the JSON reader sees the escape, and the control character stands inside the value, where
  // trimming does not remove it.
  const Refusal cases[] = {
      {"event_engagement", R"({"eventId":"ev-1","top":-1})",
       "invalid args `top` for command `event_engagement`: invalid value: integer `-1`, expected u32"},
      {"event_engagement", R"({"eventId":"ev-1","top":1.5})", "invalid args `top` for command `event_engagement`: "},
      {"event_engagement", R"({"eventId":"ev-1","top":"3"})", "invalid args `top` for command `event_engagement`: "},
      {"event_engagement", R"({"eventId":"ev-1"})",
       "invalid args `top` for command `event_engagement`: command event_engagement missing required key top"},
      {"create_event", "{}", "invalid args `payload` for command `create_event`: "},
      {"album_delete", R"({"eventId":"ev-1","albumId":7})", "invalid args `deleteWithMedia` for command `album_delete`: "},
      {"album_detail", R"({"eventId":"ev-1","albumId":7,"limit":4294967296,"offset":0})",
       "invalid args `limit` for command `album_detail`: "},
      {"album_add_media", R"({"eventId":"ev-1","albumId":7,"mediaIds":[1,"2"]})",
       "invalid args `mediaIds` for command `album_add_media`: "},
      {"editor_remove", R"({"eventId":"ev-1","editorId":"12"})", "invalid args `editorId` for command `editor_remove`: "},
      {"participant_add", R"({"email":"a@b.test"})", "invalid args `eventId` for command `participant_add`: "},
      {"camera_session_create", R"({"eventId":"ev-1","targetAlbumId":"7"})",
       "invalid args `targetAlbumId` for command `camera_session_create`: "},
      {"camera_session_status", R"({"eventId":"ev-1"})", "invalid args `sessionId` for command `camera_session_status`: "},
      {"plugin_token_create", R"({"actingPhotographerId":"ph-9"})",
       "invalid args `label` for command `plugin_token_create`: "},
      {"batch_delete", R"({"eventId":"ev-1","mediaIds":[1],"cull":"yes"})", "invalid args `cull` for command `batch_delete`: "},
      {"gallery_list", R"({"eventId":"ev-1","limit":-1,"offset":0})", "invalid args `limit` for command `gallery_list`: "},
      // Ids that would leave their path segment.
      {"event_detail", R"({"eventId":""})", "invalid id"},
      {"event_detail", R"({"eventId":"."})", "invalid id"},
      {"album_detail", R"({"eventId":"..","albumId":1,"limit":1,"offset":0})", "invalid id"},
      {"camera_session_revoke", R"({"eventId":"ev-1","sessionId":".."})", "invalid id"},
      {"batch_restore", R"({"eventId":"","mediaIds":[1]})", "invalid id"},
      // A header value with a control character is no header.
      {"plugin_tokens_list", "{\"actingPhotographerId\":\" ph\\u0001x \"}", "network error: "},
      {"plugin_token_revoke", "{\"id\":1,\"actingPhotographerId\":\"ph\\nx\"}", "network error: "},
  };
  // A success is ready for whatever might be sent, so a command that wrongly went out would come
  // back ok and also show up in the log.
  platform_.script("", "/*", {Answer::text(200, kAnswer, "application/json")});
  for (const auto& c : cases) {
    // Emptied for each row, so that a request found below belongs to this row.
    platform_.clear_log();
    const Reply got = call(c.cmd, c.args);
    EXPECT_FALSE(got.ok) << c.cmd << " " << c.args;
    // Compared as a prefix; several rows give just the part that names the argument and the
    // command, and leave the reason open.
    EXPECT_TRUE(got.text.starts_with(c.error)) << c.cmd << " " << c.args << ": " << got.text;
    EXPECT_TRUE(platform_.requests().empty()) << c.cmd << " " << c.args;
  }
}

// Covers failures that lie outside the outcome table: a 200 that is not JSON, an error with an
// empty body, and a session that cannot be renewed. managed_pages turns 403 and 404 into an empty
// list, so its rows here show that a 500 and a repeated 401 still reach the page as errors.
TEST_F(DataCommandTable, AnswerAndSessionFailures) {
  struct Failure {
    const char* cmd;
    const char* args;
    // Given in order, one per request. The 401 row needs two, because the first 401 leads to
    // another attempt and it is the second that produces the error.
    std::vector<Answer> answers;
    // An empty error body leaves nothing after the prefix, so "backend 404: " is the whole text,
    // with its trailing space.
    const char* error;
    bool prefix = false;  // the rest is the JSON reader's wording
  };
  // Last: a second 401 ends the session.
  const Failure cases[] = {
      {"event_detail", R"({"eventId":"ev-1"})", {Answer::text(200, "ok", "text/plain")}, "serialization error: ", true},
      {"event_detail", R"({"eventId":"ev-1"})", {Answer::text(404, "", "")}, "backend 404: "},
      {"managed_pages", "{}", {Answer::text(500, "boom", "text/plain")}, "backend 500: boom"},
      {"managed_pages", "{}", {Answer::text(401, "", ""), Answer::text(401, "", "")}, "authentication expired"},
  };
  for (const auto& c : cases) {
    // Two rows in a row can use the same path, so the answers of the previous row are removed
    // first.
    platform_.clear_scripts();
    // One side is made a std::string so that the text is compared; two char pointers would compare
    // addresses.
    platform_.script("GET", c.cmd == std::string("event_detail") ? "/events/{}" : "/me/managed-pages", c.answers);
    const Reply got = call(c.cmd, c.args);
    EXPECT_FALSE(got.ok) << c.cmd;
    if (c.prefix) EXPECT_TRUE(got.text.starts_with(c.error)) << got.text;
    else EXPECT_EQ(got.text, c.error);
  }
}

}  // namespace
}  // namespace qv::test
