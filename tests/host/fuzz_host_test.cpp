// Hostile input through the headless host: malformed lines, and for every command each argument
// replaced by each value of a table of hostile values (wrong types, extremes, paths that point
// elsewhere, very long and very deep values) or left out. Every request must get exactly one
// reply and the host must stay alive; at the end it exits cleanly.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "fake_platform/fake_platform.h"
#include "support/host_process.h"
#include "support/image_fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace qv::test {
namespace {

// Wraps a single 0 in depth levels: nested(2) is [[0]] and nested(2, true) is {"a":{"a":0}}. The
// text is built with plain loops, so a depth of 100000 needs neither a JSON library nor a deep
// call stack on the test's side.
std::string nested(std::size_t depth, bool objects = false) {
  std::string s;
  // An object level costs six bytes, five to open and one to close; an array level costs two.
  s.reserve(depth * 6);
  for (std::size_t i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
  s += "0";
  for (std::size_t i = 0; i < depth; ++i) s += objects ? "}" : "]";
  return s;
}

// Hostile argument values as JSON text, so that values nested beyond what a parser takes can be
// sent. `deep` marks those the host must refuse as a whole line (no id can be read from it).
struct Hostile {
  std::string text;
  // Stays false when an entry is pushed with its text alone. The sending code goes by this flag:
  // set wrongly, the test would wait for a reply under an id the host could not read, or count on
  // a null id that does not come.
  bool deep = false;
};

std::vector<Hostile> hostile_values(const std::string& fifo) {
  // Strings in this list must be valid UTF-8, because dump() throws on anything else; broken bytes
  // go into malformed_lines as raw text. The name with a NUL inside passes its length, 7, or it
  // would end after the "a".
  std::vector<json> plain = {
      nullptr, true, 0, -1, 4294967295LL, 4294967296LL, std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 1.5, -0.0, 1e308,
      "", " \t\r\n", std::string("a\0b.jpg", 7), "\u202Egpj.exe", "\xF0\x9F\x98\x80\uFFFF", ".", "..",
      "../../../../etc/passwd", "/etc/passwd", "/dev/zero", "/proc/self/fd/0", "/nonexistent/x.jpg", "relative.jpg",
      "%2e%2e%2f%2e%2e%2fetc%2fpasswd%00", "file:///etc/passwd", "http://127.0.0.1:1/x",
      "'; DROP TABLE assets; --", "%s%s%n%x ${HOME}$(id)`id`", "<img src=x onerror=alert(1)>",
      "/" + std::string(5000, 'a') + ".jpg", std::string(100000, 'x'), fifo,
      json::array(), json::array({nullptr}), json::array({""}), json::array({"/etc/passwd"}), json::array({0, -1}),
      json::array({json::object()}), json(std::vector<int>(250, 7)),
      json::object(), json{{"__proto__", {{"x", 1}}}},
      json{{"url", "http://127.0.0.1:1/"}, {"filename", "../../x.jpg"}, {"media_id", 1}},
      json{{"path", "/etc/passwd"}, {"name", "passwd.jpg"}, {"ext", "jpg"}, {"size_bytes", 1}, {"media_type", "photo"}},
  };
  std::vector<Hostile> out;
  for (const auto& v : plain) out.push_back({v.dump()});
  // The host's parser takes 256 levels. A spliced value sits inside the args object and the line
  // object, so 200 levels become 202 and the line is still read, while 300 become 302 and the
  // whole line is refused. That is why only the last two are marked deep.
  out.push_back({nested(200)});
  out.push_back({nested(120, true)});
  out.push_back({nested(300), true});
  out.push_back({nested(300, true), true});
  return out;
}

// Every command with arguments that would do its ordinary work; each argument in turn is then
// replaced or left out.
struct Fixture {
  fs::path root;
  std::string jpg, card, out, watch, fifo;
  // SetUp takes both from the fake platform and stores an object behind object_url, so the
  // download rows name something that exists.
  std::string object_url, put_url;
};

// Keys must equal the registered command names. Only the names are checked against the dispatcher:
// an argument missing from its row gets no hostile values, and no test reports it. Being a
// std::map, the table is walked in name order, whatever the order of the rows.
std::map<std::string, json> command_table(const Fixture& f) {
  const json E = "ev-fuzz";
  const json file = {{"path", f.jpg}, {"name", "a.jpg"}, {"ext", "jpg"}, {"size_bytes", 1}, {"media_type", "photo"}};
  // In these brace lists, a list made up only of pairs that start with a string becomes an object,
  // and other lists become arrays: {1} is [1].
  const json item = {{"media_id", 1}, {"url", f.object_url}, {"filename", "d.jpg"}};
  const std::string job = "00000000-0000-4000-8000-000000000000";
  // A row with an empty object has no argument to replace, so it gets only the odd payloads and
  // one plain call. An argument given as nullptr is still a key and is replaced like the others.
  return {
      {"import_cancel", {{"eventId", E}, {"importId", 1}}},
      {"import_status", {{"eventId", E}, {"importId", 1}}},
      {"imports_list", {{"eventId", E}}},
      {"import_from_link", {{"eventId", E}, {"url", "http://127.0.0.1:1/share"}}},
      {"set_gallery_theme", {{"eventId", E}, {"theme", {{"accent", "#fff"}}}}},
      {"album_remove_media", {{"eventId", E}, {"albumId", 1}, {"mediaId", 1}}},
      {"album_add_media", {{"eventId", E}, {"albumId", 1}, {"mediaIds", {1}}}},
      {"album_delete", {{"eventId", E}, {"albumId", 1}, {"deleteWithMedia", false}}},
      {"album_update", {{"eventId", E}, {"albumId", 1}, {"payload", {{"name", "A"}}}}},
      {"album_detail", {{"eventId", E}, {"albumId", 1}, {"limit", 10}, {"offset", 0}}},
      {"album_create", {{"eventId", E}, {"name", "A"}, {"description", "d"}}},
      {"albums_list", {{"eventId", E}}},
      {"participant_remove", {{"eventId", E}, {"participantId", 1}}},
      {"participant_add", {{"eventId", E}, {"email", "p@example.test"}, {"phone", nullptr}}},
      {"participants_list", {{"eventId", E}}},
      {"editor_remove", {{"eventId", E}, {"editorId", 1}}},
      {"editor_add", {{"eventId", E}, {"email", "e@example.test"}, {"phone", "+331"}}},
      {"editors_list", {{"eventId", E}}},
      {"upload_cover_file", {{"uploadUrl", f.put_url}, {"filePath", f.jpg}}},
      {"cover_upload_url", {{"eventId", E}, {"filename", "c.jpg"}}},
      {"cover_from_media", {{"eventId", E}, {"mediaId", 1}, {"focalX", 0.5}, {"focalY", 0.5}}},
      {"delete_event", {{"eventId", E}}},
      {"update_event", {{"eventId", E}, {"payload", {{"name", "N"}}}}},
      {"download_url_to", {{"url", f.object_url}, {"destDir", f.out}, {"filename", "d.jpg"}}},
      {"export_zip_status", {{"eventId", E}, {"jobId", 1}}},
      {"export_zip_start", {{"eventId", E}, {"mediaIds", {1}}, {"size", "web"}}},
      {"event_engagement", {{"eventId", E}, {"top", 5}}},
      {"download_activity", {{"eventId", E}, {"anonymize", false}, {"sort", "recent"}, {"includeStaff", false}, {"limit", 10}, {"offset", 0}}},
      {"album_selections_received", {{"eventId", E}}},
      {"download_raw_selected", {{"eventId", E}, {"destDir", f.out}, {"mediaIds", {1}}}},
      {"raw_original_url", {{"eventId", E}, {"mediaId", 1}}},
      {"download_selected", {{"eventId", E}, {"destDir", f.out}, {"items", {item}}}},
      {"download_quota", {{"eventId", E}}},
      {"profile_full", json::object()},
      {"pro_status", json::object()},
      {"packages_catalog", {{"roleScope", "photographer"}}},
      {"activity_list", {{"eventId", E}, {"limit", 10}, {"offset", 0}}},
      {"managed_pages", json::object()},
      {"plugin_token_revoke", {{"id", 1}, {"actingPhotographerId", "ph-1"}}},
      {"plugin_token_create", {{"label", "L"}, {"actingPhotographerId", nullptr}}},
      {"plugin_tokens_list", {{"actingPhotographerId", "ph-1"}}},
      {"camera_root_cert_save", {{"destDir", f.out}}},
      {"camera_session_revoke", {{"eventId", E}, {"sessionId", "s-1"}}},
      {"camera_session_status", {{"eventId", E}, {"sessionId", "s-1"}}},
      {"camera_session_create", {{"eventId", E}, {"modelKey", "m"}, {"protocolPref", "ftp"}, {"targetAlbumId", 1}}},
      {"camera_models", json::object()},
      {"camera_access", json::object()},
      {"clusters_rebuild", {{"eventId", E}}},
      {"cluster_photos", {{"eventId", E}, {"personId", 1}, {"limit", 10}, {"offset", 0}}},
      {"clusters_list", {{"eventId", E}}},
      {"batch_restore", {{"eventId", E}, {"mediaIds", {1, 2}}}},
      {"batch_delete", {{"eventId", E}, {"mediaIds", {1, 2}}, {"cull", true}}},
      {"restore_media", {{"eventId", E}, {"mediaId", 1}}},
      {"deleted_list", {{"eventId", E}, {"limit", 10}, {"offset", 0}}},
      {"gallery_list", {{"eventId", E}, {"limit", 10}, {"offset", 0}, {"mediaType", "photo"}, {"dateFrom", "2024-01-01"}, {"dateTo", "2024-12-31"}}},
      {"create_event", {{"payload", {{"name", "Fuzz"}}}}},
      {"event_stats", {{"eventId", E}}},
      {"event_detail", {{"eventId", E}}},
      {"plans_mine", json::object()},
      {"system_settings", json::object()},
      {"remove_job", {{"jobId", job}}},
      {"retry_job", {{"jobId", job}}},
      {"retry_failed", json::object()},
      {"resume_uploads", json::object()},
      {"pause_uploads", json::object()},
      {"clear_completed", {{"eventId", E}}},
      {"upload_queue_event", {{"eventId", E}}},
      {"upload_queue", json::object()},
      {"staged_list", {{"eventId", E}}},
      {"staged_clear", {{"eventId", E}, {"onlyPaths", {f.jpg}}}},
      {"staged_remove", {{"eventId", E}, {"absPath", f.jpg}}},
      {"staged_mark_duplicates", {{"eventId", E}, {"dupPaths", {f.jpg}}}},
      {"staged_set_album", {{"eventId", E}, {"albumId", 1}, {"albumName", "A"}}},
      {"staged_add", {{"eventId", E}, {"eventName", "Fuzz"}, {"files", {file}}, {"albumId", 1}, {"albumName", "A"}}},
      {"drag_preview_icon", json::object()},
      {"resolve_local_originals", {{"mediaIds", {1}}}},
      {"local_preview", {{"path", f.jpg}, {"maxEdge", 64}}},
      {"list_watches", json::object()},
      {"stop_all_watches", json::object()},
      {"stop_watch", {{"canonical", f.watch}}},
      {"start_watch", {{"path", f.watch}, {"eventId", E}, {"eventName", "Fuzz"}, {"albumId", 1}, {"albumName", "A"}}},
      {"check_duplicates", {{"eventId", E}, {"files", {{{"filename", "a.jpg"}, {"size", 1}}}}}},
      {"import_paths", {{"paths", {f.card}}, {"eventId", E}, {"eventName", "Fuzz"}, {"albumId", 1}}},
      {"stage_paths", {{"paths", {f.card}}}},
      {"list_events", json::object()},
      {"storage_usage", json::object()},
      {"current_user", json::object()},
      {"sign_out", json::object()},
      {"content_hide", json::object()},
      {"content_show", {{"left", 10.0}, {"top", 20.0}}},
      {"content_navigate", {{"path", "/login"}, {"left", 0.0}, {"top", 0.0}}},
      {"reset_password", {{"email", "fuzz@example.test"}, {"otp", "123456"}, {"password", "pw-123456"}}},
      {"request_password_reset", {{"email", "fuzz@example.test"}}},
      {"signup_email", {{"fullName", "F"}, {"email", "new@example.test"}, {"password", "pw-123456"}, {"referralCode", nullptr}}},
      {"login_email", {{"email", "fuzz@example.test"}, {"password", "pw-123456"}}},
      {"verify_otp", {{"phone", "+3300"}, {"otp", "000000"}}},
      {"request_otp", {{"phone", "+3300"}}},
      {"google_login", json::object()},
      {"google_desktop_available", json::object()},
      {"session_info", json::object()},
      // The plug-in operations last, so that the shards keep the commands above as they were.
      {"plugin:opener|open_url", {{"url", "https://web.quorvane.test/a"}}},
      {"plugin:dialog|open",
       {{"options", {{"directory", false}, {"multiple", true}, {"title", "T"}, {"defaultPath", f.card},
                     {"filters", {{{"name", "Images"}, {"extensions", {"jpg"}}}}}}}}},
      {"plugin:drag|start_drag", {{"item", {f.jpg}}, {"image", f.jpg}}},
      {"plugin:updater|check", json::object()},
      {"plugin:updater|download_and_install", json::object()},
      {"plugin:process|restart", json::object()},
  };
}

// Argument payloads that are not an object at all, or carry what no command reads.
std::vector<Hostile> hostile_payloads() {
  // Entries not marked deep must be valid JSON, so that the host can read the line's id and answer
  // under it, even where a command cannot use the payload.
  return {{"[]"}, {"\"args\""}, {"7"}, {"null"}, {"true"}, {R"({"unknown":{"x":[1,2,3]}})"},
          {"{\"x\":" + nested(200) + "}"}, {nested(100000), true}, {nested(100000, true), true}};
}

// Each entry must draw exactly one reply with a null id. Some are refused outright; others, such
// as the one whose args is [], are read and reach the dispatcher, but carry no id to answer under.
// So an entry may not have a readable id, may not hold a newline, which would make it two lines,
// and may not be blank, since the host skips blank lines without a reply.
std::vector<std::string> malformed_lines() {
  return {
      "not json",
      "[1,2]",
      "{",
      "}",
      "\"just a string\"",
      "null",
      "123",
      R"({"cmd":5})",
      R"({"cmd":null,"args":{}})",
      R"({"cmd":["session_info"]})",
      R"({"cmd":"session_info","args":[]})",
      R"({"cmd":"session_info","cmd":"upload_queue"})",
      R"({"cmd":"session_info"} trailing)",
      R"({}{})",
      R"({'cmd':'session_info'})",
      R"(/* comment */ {"cmd":"session_info"})",
      R"({"cmd":"session_info","args":{"x":NaN}})",
      R"({"cmd":"session_info","args":{"x":1e999}})",
      "{\"cmd\":\"session_info\\ud800\"}",
      "{\"cmd\":\"\xC3\x28\"}",
      "\xFF\xFE{}",
      "\xEF\xBB\xBF{\"cmd\":\"session_info\"}",
      std::string("{\"cmd\":\"session_info\0\"}", 24),
      "{\"cmd\":\"session_info\",\"args\":{\"x\":\"" + std::string(5 << 20, 'a') + "\"}}",
      std::string(100000, '['),
      nested(100000),
      nested(100000, true),
      "{\"id\":" + nested(300) + ",\"cmd\":\"session_info\"}",
      "{\"cmd\":\"session_info\",\"args\":" + nested(100000, true) + "}",
  };
}

class HostFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.root = dir_.path();
    fs::create_directories(dir_ / "card" / "sub");
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "watch");
    // The innermost folder is handed to the sharded host as its last argument. A path such as
    // ../../x.jpg taken from there resolves to cwd/x.jpg, still under dir_.
    fs::create_directories(dir_ / "cwd" / "a" / "b");
    // Both files get the same bytes, so the card folder holds the same content twice, at two
    // depths.
    const auto jpeg = make_jpeg(Pixels::filled(8, 8, 3, 128));
    for (const auto& p : {dir_ / "card" / "a.jpg", dir_ / "card" / "sub" / "b.jpg"})
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    f_.jpg = (dir_ / "card" / "a.jpg").string();
    f_.card = (dir_ / "card").string();
    f_.out = (dir_ / "out").string();
    f_.watch = (dir_ / "watch").string();
    f_.fifo = (dir_ / "pipe.jpg").string();  // reading it must never block
    // Opening a FIFO to read waits until some process opens it to write, and none does here. A
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_EQ(::mkfifo(f_.fifo.c_str(), 0600), 0);
    platform_.store_object("fuzz/d.jpg", "jpeg bytes");
    f_.object_url = platform_.object_url("fuzz/d.jpg");
    f_.put_url = platform_.presigned_put_url("fuzz/cover.jpg");
  }

  // Points the host at the fake platform. The bus address names a socket that does not exist,
  // which keeps the host away from the session bus of the machine running the tests.
  std::vector<std::string> env() const {
    return {"QUORVANE_API_BASE=" + platform_.base_url(), "QUORVANE_WEB_ORIGIN=" + platform_.origin(),
            "QUORVANE_UPLOAD_CONCURRENCY=2", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qv-test-bus"};
  }

  TempDir dir_;
  FakePlatform platform_;
  // Must be declared after platform_, which its initializer uses. The login_email and
  // reset_password rows of the table carry this same address and password, so the plain reset does
  // not change what later sign-ins need.
  FakeAccount user_ = platform_.add_account({.email = "fuzz@example.test", .password = "pw-123456", .role = "photographer"});
  Fixture f_;
};

// Compares in both directions: a newly registered command without a row fails here, and so does a
// row whose command is gone.
TEST_F(HostFuzz, TheTableCoversEveryCommand) {
  // No state is needed, since the commands are registered and listed but not run.
  app::Dispatcher dispatcher(nullptr);
  app::register_all_commands(dispatcher);
  std::set<std::string> registered;
  for (const auto& name : dispatcher.names()) registered.insert(name);
  std::set<std::string> table;
  for (const auto& [name, args] : command_table(f_)) table.insert(name);
  EXPECT_EQ(table, registered);
}

// The commands are spread over a few shards, each with its own host and platform, so that the
// test runner can run them side by side.
constexpr int kShards = 4;
class HostFuzzShard : public HostFuzz, public ::testing::WithParamInterface<int> {};

// Keeps two accounts. A line whose id the host can read is put in sent and must be answered under
// that id; a line it cannot read an id from adds to refused_lines and must be answered with a null
// id. Only the arrival of replies is judged, not whether they report success, as the commands run
// side by side and affect one another.
TEST_P(HostFuzzShard, EveryHostileRequestGetsOneReplyAndTheHostLives) {
  const int shard = GetParam();
  // Shortens the wait for the Google redirect, which nobody makes here, so that google_login
  // requests finish soon.
  HostProcess host(dir_ / "data", env(), {"--google-wait-ms", "200"}, dir_ / "cwd" / "a" / "b");
  std::size_t refused_lines = 0;  // lines the host must answer with a null id
  std::map<int, std::string> sent;  // id → what it was, for failure messages
  // Starts at 1048576. These ids must not meet those that host.call uses for its own requests, or
  // the last count would find two replies under one id.
  int next_id = 1 << 20;

  // Waits for the reply to every id sent so far and for `refused_lines` null-id replies, checking
  // after each reply that the host still runs.
  auto settle = [&](const std::string& what) {
    // One deadline for the whole call: each wait gets what is left of the 120 seconds, not a fresh
    // allowance.
    const auto until = std::chrono::steady_clock::now() + 120s;
    // sent is not emptied between calls, so a later settle goes through the earlier ids again.
    for (const auto& [id, line] : sent) {
      try {
        host.wait_reply(id, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      } catch (const std::exception& e) {
        // FAIL and the ASSERT macros return from this lambda only. The test body goes on, which is
        // why each call of settle is followed by a HasFatalFailure check.
        FAIL() << what << ": no reply to " << line << " (" << e.what() << ")";
      }
      ASSERT_TRUE(host.alive()) << "the host died after " << line;
    }
    // Counts over all the output so far, and refused_lines is a running total as well, so the two
    // stay comparable from one settle to the next.
    const auto null_replies = [&] {
      return host.count_lines([](const json& l) { return !l.contains("event") && l.contains("id") && l["id"].is_null(); });
    };
    while (null_replies() < refused_lines && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // Equality catches a missing reply, once the deadline has passed, and also a surplus one that
    // is already there.
    ASSERT_EQ(null_replies(), refused_lines) << what;
    ASSERT_TRUE(host.alive()) << "the host died after " << what;
  };
  // For lines the host can read. The arguments go in as text, unparsed, so they arrive just as
  // they were written.
  auto send_line = [&](const std::string& cmd, const std::string& args_text) {
    const int id = next_id++;
    host.send_raw("{\"id\":" + std::to_string(id) + ",\"cmd\":" + json(cmd).dump() + ",\"args\":" + args_text + "}");
    // The cut to 120 characters keeps failure messages short, as some values run to 100000.
    sent[id] = cmd + " " + args_text.substr(0, 120);
  };
  const auto values = hostile_values(f_.fifo);
  // Sends the odd payloads, the plain call, and then for each argument one line without it and one
  // per hostile value. For event_engagement, with two arguments, that is 9 + 1 + 2 * (1 + 49) =
  // 110 lines; 2 + 2 * 2 = 6 of them are too deep, leaving 104 to be answered under their own ids.
  auto send_command = [&](const std::string& cmd, const json& base) {
    for (const auto& payload : hostile_payloads()) {
      if (payload.deep) {
        // The id is used up but not recorded in sent, because the reply cannot name it.
        host.send_raw("{\"id\":" + std::to_string(next_id++) + ",\"cmd\":" + json(cmd).dump() + ",\"args\":" + payload.text + "}");
        ++refused_lines;
      } else {
        send_line(cmd, payload.text);
      }
    }
    send_line(cmd, base.dump());
    for (const auto& [key, ignored] : base.items()) {
      json without = base;
      without.erase(key);
      send_line(cmd, without.dump());
      for (const auto& v : values) {
        // The base object with this one value spliced in as text.
        json marked = base;
        marked[key] = "\x01hostile\x01";
        std::string text = marked.dump();
        const std::string mark = "\"\\u0001hostile\\u0001\"";
        // The mark includes its quotes, so the value replaces the whole string and keeps its own
        // JSON type. If dump() spelled the mark differently, find would return npos and replace
        // would throw.
        text.replace(text.find(mark), mark.size(), v.text);
        if (v.deep) {
          host.send_raw("{\"id\":" + std::to_string(next_id++) + ",\"cmd\":" + json(cmd).dump() + ",\"args\":" + text + "}");
          ++refused_lines;
        } else {
          send_line(cmd, text);
        }
      }
    }
  };

  // These lines do not depend on the table, so one shard is enough. They are settled before
  // signing in, which keeps a failure here apart from those of the commands.
  if (shard == 0) {
    for (const auto& line : malformed_lines()) {
      host.send_raw(line);
      ++refused_lines;
    }
    settle("the malformed lines");
    if (HasFatalFailure()) return;
  }

  // The shard's commands at once while signed in; signing out comes last.
  ASSERT_TRUE(host.call("login_email", {{"email", user_.email}, {"password", user_.password}})["ok"].get<bool>());
  // Counts every row, including those of other shards, so that each command falls to exactly one
  // shard. In name order activity_list goes to shard 0, album_add_media to 1, album_create to 2,
  // album_delete to 3 and album_detail to 0 again.
  int index = 0;
  bool signs_out = false;
  for (const auto& [cmd, base] : command_table(f_)) {
    if (index++ % kShards != shard) continue;
    // Held back until the other commands are settled: requests overlap, so a sign-out among them
    // could end the session under those still running.
    if (cmd == "sign_out") signs_out = true;
    else send_command(cmd, base);
  }
  settle("the commands");
  if (HasFatalFailure()) return;
  if (signs_out) {
    send_command("sign_out", json::object());
    settle("sign_out");
    if (HasFatalFailure()) return;
  }

  // Exactly one reply per request, then a clean exit.
  std::map<int, int> replies;
  // settle only shows that a reply came; this count also finds a second one under the same id.
  // Event lines are left out.
  for (const auto& l : host.lines())
    if (!l.contains("event") && l.contains("id") && l["id"].is_number_integer()) ++replies[l["id"].get<int>()];
  // An id without a reply reads as 0, because operator[] adds it. EXPECT lets the loop go on and
  // name every wrong id.
  for (const auto& [id, what] : sent) EXPECT_EQ(replies[id], 1) << what;
  // The start_watch requests may have left watches running.
  host.call("stop_all_watches");
  host.close_stdin();
  // The host returns 1 when its set-up fails and a crash gives no 0 either, so 0 means it left its
  // input loop and wrote the outstanding replies.
  EXPECT_EQ(host.wait_exit(60s), 0);
}

// Range leaves out its end, giving shards 0 to 3.
INSTANTIATE_TEST_SUITE_P(Commands, HostFuzzShard, ::testing::Range(0, kShards));

// Here the nesting comes from the platform's answers instead of the input lines. One host serves
// all the calls, so each also shows that it survived the answer before.
TEST_F(HostFuzz, DeeplyNestedPlatformAnswersFailTheCommandOnly) {
  HostProcess host(dir_ / "data", env());
  ASSERT_TRUE(host.call("login_email", {{"email", user_.email}, {"password", user_.password}})["ok"].get<bool>());
  const std::string deep = nested(100000);
  platform_.script("GET", "/photographers/me", {Answer::text(200, deep, "application/json")});
  EXPECT_EQ(host.call("profile_full")["error"], "serialization error: JSON nested deeper than 256 levels");
  platform_.script("GET", "/events/my", {Answer::text(200, R"({"items":)" + deep + "}", "application/json")});
  // The same nesting gives another error here: list_events reports it as a network error, where
  // profile_full and gallery_list report a serialization error.
  EXPECT_EQ(host.call("list_events")["error"], "network error: error decoding response body");
  platform_.script("GET", "/photographers/me", {Answer::text(200, nested(100000, true), "application/json")});
  EXPECT_EQ(host.call("current_user")["value"]["total_photos"], 0);  // a default, as for any bad answer
  platform_.script("GET", "/events/ev/gallery", {Answer::text(200, R"({"items":[)" + deep + "]}", "application/json")});
  EXPECT_EQ(host.call("gallery_list", {{"eventId", "ev"}, {"limit", 1}, {"offset", 0}})["error"],
            "serialization error: JSON nested deeper than 256 levels");
  // Nesting within the bound passes through as the platform wrote it.
  platform_.script("GET", "/plans/mine", {Answer::text(200, nested(200), "application/json")});
  // 200 levels is below the limit of 256, so the value must come back whole.
  EXPECT_EQ(host.call("plans_mine")["value"], json::parse(nested(200)));
  EXPECT_TRUE(host.alive());
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace qv::test
