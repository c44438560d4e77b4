#include "commands/ingest_commands.h"
#include "commands/watch_commands.h"
#include "ingest/watch_registry.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "catalog/db.h"
#include "runtime/thread_pool.h"
#include "support/command_harness.h"
#include "support/host_process.h"
#include "support/recording_emitter.h"
#include "upload/engine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::Json;

namespace {

// File systems are mounted in a mount namespace of this program's own, made before any thread
// starts (so every thread shares it): mounted in the shared one, a disk would be copied into the
// namespace of any process that makes its own meanwhile, and live on there after the unmount
// here, which then goes by without its events.
[[maybe_unused]] const bool kOwnMounts = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;

// The ingest commands over a real catalog and engine state, called as the page calls them.
struct CommandsTest : ::testing::Test {
  qv::test::TempDir dir;
  std::shared_ptr<qv::test::RecordingEmitter> emitter = std::make_shared<qv::test::RecordingEmitter>();
  std::shared_ptr<qv::app::AppState> state = make_state();
  qv::test::CommandHarness commands{state, 32};

  std::shared_ptr<qv::app::AppState> make_state() {
    auto s = std::make_shared<qv::app::AppState>();
    s->db = qv::catalog::Db::open(dir / "catalog.sqlite");
    s->emitter = emitter;
    s->uploader = std::make_shared<qv::upload::Engine>(s->db, nullptr, emitter, qv::upload::Timings{}, 1);
    return s;
  }

  void SetUp() override {
    qv::commands::register_ingest_commands(*commands.dispatcher);
    qv::commands::register_watch_commands(*commands.dispatcher,
                                          qv::ingest::WatchTimings{80ms, std::nullopt, 100ms, 1000ms, 100ms, 60s, 100ms});
  }
  void TearDown() override {
    commands.call("stop_all_watches");
    state->pool->wait_idle();
  }

  Json watch_args(const fs::path& p) {
    return {{"path", p.string()}, {"eventId", "ev1"}, {"eventName", "Gala"}, {"albumId", 4}, {"albumName", "Stage"}};
  }

  static void touch(const fs::path& p, std::size_t n = 3) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(n, 'x');
  }

  // The watch of `canonical` as list_watches gives it, once `done` holds (or as it is after `limit`).
  Json watch_when(const std::string& canonical, const std::function<bool(const Json&)>& done,
                  std::chrono::milliseconds limit = 10s) {
    Json w;
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      for (const auto& listed : commands.ok("list_watches"))
        if (listed["canonical"] == canonical) w = listed;
      if (!w.is_null() && done(w)) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return w;
  }
};

}  // namespace

TEST(PathOverlaps, ComparesByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool overlaps;
  } cases[] = {
      {"/p/F", "/p/F", true},     {"/p/F/", "/p/F", true},   {"/p/F/sub", "/p/F", true},
      {"/p", "/p/F", true},       {"/p/F2", "/p/F", false},  {"/p/F", "/p/F2", false},
      {"/p//F", "/p/F/x", true},  {"/q/F", "/p/F", false},   {"/", "/p", true},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::ingest::path_overlaps(c.a, c.b), c.overlaps) << c.a << " vs " << c.b;
}

TEST_F(CommandsTest, WatchesRefuseOverlapsAndBadFolders) {
  const fs::path f = dir / "F";
  fs::create_directories(f / "sub");
  fs::create_directories(dir / "F2");
  fs::create_symlink(f, dir / "link-to-F");

  const Json first = commands.ok("start_watch", watch_args(f));
  EXPECT_EQ(first, Json::parse(R"({"path":")" + f.string() + R"(","canonical":")" + fs::canonical(f).string() +
                               R"(","event_id":"ev1","event_name":"Gala","album_id":4,"album_name":"Stage",)"
                               R"("picked_up":0,"skipped":0,"failed":0,"state":"watching","reason":null,"method":"events"})"));

  struct Case {
    fs::path path;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {f, "This folder is already being watched."},
      {dir / "link-to-F", "This folder is already being watched."},
      {f / "sub", "A parent folder is already being watched — it already covers this one."},
      {dir.path(), "A subfolder of this folder is already being watched — remove it first."},
      {dir / "missing", "Can't watch that folder: No such file or directory (os error 2)"},
      {dir / "F2", nullptr},
  };
  for (const auto& c : cases) {
    if (c.error) EXPECT_EQ(commands.error("start_watch", watch_args(c.path)), c.error) << c.path;
    else commands.ok("start_watch", watch_args(c.path));
  }
  EXPECT_EQ(commands.ok("list_watches").size(), 2u);
}

// A card reader's mount point deleted and made again, a folder moved away and back, its parent
// renamed, its disk unmounted: the watch says it is waiting, then takes the folder up again with
// what arrived meanwhile, and nothing that was there before it began. In the first disk row the
// folder lies on the disk, so no bare mount point is left to race the reason read; in the second
// the folder is the mount point itself, and its empty folder is not the card. A disk taken away
// lazily while one of its files is open (a file being sent) sends no unmount events until that file
// is closed: its path is simply gone, and the watch still says why. A file still open for writing
// when its folder goes away has its close go unseen: it is taken once the folder is back.
TEST_F(CommandsTest, AWatchedFolderThatGoesAwayIsWaitedForAndTakenUpWithWhatArrived) {
  const auto tmpfs = [](const fs::path& at) { return ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=4m") == 0; };
  int open_on_disk = -1;
  std::ofstream writer;
  struct Row {
    const char* what;
    const char* reason;
    std::function<void(const fs::path& home, const fs::path& folder)> away, back;
    bool mounted = false;
    bool leaves_mount_point = false;  // the empty folder stays: the watch waits for a disk there
  } rows[] = {
      {"deleted and made again", "it was deleted", [](auto&, auto& f) { fs::remove_all(f); },
       [](auto&, auto& f) {
         fs::create_directories(f);
         touch(f / "arrived.jpg");
       }},
      {"moved away and back", "it was moved away",
       [](auto& home, auto& f) {
         fs::rename(f, home / "moved");
         touch(home / "moved/arrived.jpg");
       },
       [](auto& home, auto& f) { fs::rename(home / "moved", f); }},
      {"its parent renamed and back", "it is no longer there",
       [](auto& home, auto&) {
         fs::rename(home, home.string() + "-renamed");
         touch(home.string() + "-renamed/Card/arrived.jpg");
       },
       [](auto& home, auto&) { fs::rename(home.string() + "-renamed", home); }},
      {"its parent renamed while a file is being written there", "it is no longer there",
       [&](auto& home, auto&) {
         fs::rename(home, home.string() + "-renamed");
         writer.open(home.string() + "-renamed/Card/arrived.jpg");
         writer << "xxx" << std::flush;
       },
       [&](auto& home, auto&) {
         writer.close();
         fs::rename(home.string() + "-renamed", home);
       }},
      {"its disk unmounted and mounted again", "its disk was unmounted",
       [](auto& home, auto&) { ASSERT_EQ(::umount2(home.c_str(), 0), 0); },
       [&](auto& home, auto& f) {
         ASSERT_TRUE(tmpfs(home));
         fs::create_directories(f);
         touch(f / "arrived.jpg");
       },
       true},
      {"its disk unmounted lazily while a file on it is open", "its disk was unmounted",
       [&](auto& home, auto&) {
         open_on_disk = ::open((home / "being-sent.jpg").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
         ASSERT_GE(open_on_disk, 0);
         ASSERT_EQ(::umount2(home.c_str(), MNT_DETACH), 0);
       },
       [&](auto& home, auto& f) {
         ::close(open_on_disk);
         ASSERT_TRUE(tmpfs(home));
         fs::create_directories(f);
         touch(f / "arrived.jpg");
       },
       true},
      {"its disk unmounted, its empty mount point left", "its disk was unmounted",
       [](auto&, auto& f) { ASSERT_EQ(::umount2(f.c_str(), 0), 0); },
       [&](auto&, auto& f) {
         ASSERT_TRUE(tmpfs(f));
         touch(f / "arrived.jpg");
       },
       true, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path home = dir / ("home-" + std::to_string(++n));
    const fs::path f = home / "Card";
    // The disk holds the folder's parent, or with its mount point left, is the folder itself.
    const fs::path disk = row.leaves_mount_point ? f : home;
    fs::create_directories(disk);
    struct Unmount {
      fs::path at;
      bool mounted;
      ~Unmount() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
      }
    } unmount{disk, row.mounted};
    if (row.mounted && !tmpfs(disk)) {
      std::cout << "[ SKIPPED  ] " << row.what << ": no file system can be mounted here\n";
      continue;
    }
    fs::create_directories(f);
    touch(f / "before.jpg");
    const std::string canonical = commands.ok("start_watch", watch_args(f))["canonical"];
    touch(f / "first.jpg");
    ASSERT_EQ(watch_when(canonical, [](const Json& w) { return w["picked_up"] == 1; })["picked_up"], 1);

    row.away(home, f);
    Json w = watch_when(canonical, [](const Json& w) { return w["state"] == "waiting"; });
    EXPECT_EQ(w["state"], "waiting") << w.dump();
    EXPECT_EQ(w["reason"], row.reason);
    if (row.leaves_mount_point) {
      // Ten rechecks and more: the empty folder is not the card.
      w = watch_when(canonical, [](const Json& w) { return w["state"] != "waiting"; }, 1s);
      EXPECT_EQ(w["state"], "waiting") << w.dump();
    }

    row.back(home, f);
    w = watch_when(canonical, [](const Json& w) { return w["state"] == "watching" && w["picked_up"] == 2; });
    EXPECT_EQ(w["state"], "watching") << w.dump();
    EXPECT_TRUE(w["reason"].is_null());
    EXPECT_EQ(w["picked_up"], 2);
    touch(f / "later.jpg");
    w = watch_when(canonical, [](const Json& w) { return w["picked_up"] == 3; });
    EXPECT_EQ(w["picked_up"], 3);
    EXPECT_EQ(w["skipped"], 0) << "what was there as it was is not news";

    std::set<std::string> queued;
    for (const auto& j : state->db->list_jobs_for_event("ev1"))
      if (j.abs_path.starts_with(f.string() + "/")) queued.insert(j.filename);
    EXPECT_EQ(queued, (std::set<std::string>{"first.jpg", "arrived.jpg", "later.jpg"}));
    commands.ok("stop_watch", {{"canonical", canonical}});
  }
}

// A watched link pointed at a folder another watch covers: the watch waits rather than take every
// file a second time, and takes its folder up again once the link leads elsewhere.
TEST_F(CommandsTest, AWatchedLinkPointedAtAWatchedFolderWaits) {
  fs::create_directories(dir / "A");
  fs::create_directories(dir / "B/inner");
  fs::create_directory_symlink(dir / "A", dir / "link");
  const auto point_link_at = [&](const fs::path& target) {
    fs::create_directory_symlink(target, dir / "link.new");
    fs::rename(dir / "link.new", dir / "link");
  };
  const std::string via_link = commands.ok("start_watch", watch_args(dir / "link"))["canonical"];
  const std::string b = commands.ok("start_watch", watch_args(dir / "B"))["canonical"];
  const std::pair<fs::path, std::string> retargets[] = {
      {dir / "B", "it now leads to a folder another watch covers"},
      {dir / "B/inner", "it now leads to a folder another watch covers"},
      {dir.path(), "it now leads to a folder that holds another watched folder"},
  };
  for (const auto& [target, reason] : retargets) {
    SCOPED_TRACE(target);
    point_link_at(target);
    const Json w = watch_when(via_link, [&](const Json& w) { return w["state"] == "waiting" && w["reason"] == reason; });
    EXPECT_EQ(w["state"], "waiting") << w.dump();
    EXPECT_EQ(w["reason"], reason);
  }
  touch(dir / "B/inner/x.jpg");
  ASSERT_EQ(watch_when(b, [](const Json& w) { return w["picked_up"] == 1; })["picked_up"], 1);

  point_link_at(dir / "A");
  Json w = watch_when(via_link, [](const Json& w) { return w["state"] == "watching"; });
  EXPECT_EQ(w["state"], "watching") << w.dump();
  touch(dir / "A/y.jpg");
  w = watch_when(via_link, [](const Json& w) { return w["picked_up"] == 1; });
  EXPECT_EQ(w["picked_up"], 1);
  std::set<std::string> queued;
  for (const auto& j : state->db->list_jobs()) queued.insert(j.abs_path);
  EXPECT_EQ(queued, (std::set<std::string>{(dir / "B/inner/x.jpg").string(), (dir / "link/y.jpg").string()}));
}

// A bind mount shows a folder at a second path: watching both would store each file twice. The
// mounts are made in a mount namespace of the test's own thread, which the threads it starts (the
// commands' pool, the watchers) share.
TEST(WatchOverlaps, AFolderShownAgainByABindMountIsRefused) {
  bool mounted = true;
  std::thread([&] {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      mounted = false;
      return;
    }
    qv::test::TempDir dir;
    fs::create_directories(dir / "F/sub/deeper");
    struct Binds {
      std::vector<fs::path> at;
      ~Binds() {
        for (const auto& p : at) ::umount2(p.c_str(), MNT_DETACH);
      }
    } binds;
    for (const auto& [from, to] : {std::pair{dir / "F/sub", dir / "shows-sub"}, std::pair{dir / "F", dir / "shows-F"}}) {
      fs::create_directories(to);
      ASSERT_EQ(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0) << to;
      binds.at.push_back(to);
    }
    auto s = std::make_shared<qv::app::AppState>();
    s->db = qv::catalog::Db::open(dir / "catalog.sqlite");
    qv::test::CommandHarness commands{s, 8};
    qv::commands::register_watch_commands(*commands.dispatcher, qv::ingest::WatchTimings{});
    const auto args = [](const fs::path& p) { return Json{{"path", p.string()}, {"eventId", "ev1"}, {"eventName", "Gala"}}; };
    struct Case {
      const char* first;
      const char* second;
      const char* error;
    } cases[] = {
        {"F", "shows-F", "This folder is already being watched."},
        {"F", "shows-sub", "A parent folder is already being watched — it already covers this one."},
        {"shows-sub", "F", "A subfolder of this folder is already being watched — remove it first."},
        {"shows-sub", "F/sub/deeper", "A parent folder is already being watched — it already covers this one."},
        {"F/sub/deeper", "shows-sub", "A subfolder of this folder is already being watched — remove it first."},
        {"shows-F/sub", "F/sub", "This folder is already being watched."},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.first) + " then " + c.second);
      commands.ok("start_watch", args(dir / c.first));
      EXPECT_EQ(commands.error("start_watch", args(dir / c.second)), c.error);
      commands.ok("stop_all_watches");
    }
    s->pool->wait_idle();
  }).join();
  if (!mounted) GTEST_SKIP() << "cannot mount in a namespace of its own here";
}

TEST_F(CommandsTest, WatchLifecycleThroughTheCommands) {
  const fs::path f = dir / "Card";
  fs::create_directories(f);
  touch(f / "before.jpg");
  const std::string canonical = commands.ok("start_watch", watch_args(f))["canonical"];
  EXPECT_TRUE(state->uploader->wake_notifier().wait_for(0ms));  // the loop was woken

  touch(f / "new.JPG");
  Json listed;
  for (int i = 0; i < 200; ++i) {
    listed = commands.ok("list_watches");
    if (listed.size() == 1 && listed[0]["picked_up"] == 1) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(listed[0]["picked_up"], 1) << listed.dump();
  const auto jobs = state->db->list_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].abs_path, (f / "new.JPG").string());
  EXPECT_TRUE(emitter->wait_for("upload://progress", [](const auto& ev) { return !ev.empty(); }));

  EXPECT_TRUE(commands.ok("stop_watch", {{"canonical", canonical + "/"}}).is_null());  // not a key: nothing
  EXPECT_EQ(commands.ok("list_watches").size(), 1u);
  EXPECT_TRUE(commands.ok("stop_watch", {{"canonical", canonical}}).is_null());
  EXPECT_TRUE(commands.ok("list_watches").empty());
  touch(f / "after.jpg");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(state->db->list_jobs().size(), 1u);
  EXPECT_TRUE(commands.ok("stop_all_watches").is_null());
}

TEST_F(CommandsTest, StagingTakesOnlyWhatAScanProduces) {
  // Whatever is staged becomes servable to the page: only absolute paths of regular files (not
  // links) with an importable extension are taken; the rest of the batch is staged as usual.
  touch(dir / "card/good.jpg");
  touch(dir / "secret.txt");
  fs::create_symlink(dir / "secret.txt", dir / "card/link.jpg");
  fs::create_symlink("/etc/passwd", dir / "card/passwd.jpg");
  fs::create_directories(dir / "card/folder.jpg");
  ASSERT_EQ(::mkfifo((dir / "card/pipe.jpg").c_str(), 0600), 0);
  const auto file = [](const std::string& path, const std::string& name) {
    return Json{{"path", path}, {"name", name}, {"ext", "jpg"}, {"size_bytes", 1}, {"media_type", "photo"}};
  };
  const Json files = {
      file((dir / "card/good.jpg").string(), "good.jpg"),
      file("card/good.jpg", "good.jpg"),                                  // relative
      file("/etc/passwd", "passwd.jpg"),                                  // named like a photo
      file((dir / "secret.txt").string(), "secret.jpg"),                  // not an importable type
      file((dir / "card/link.jpg").string(), "link.jpg"),                 // a link
      file((dir / "card/passwd.jpg").string(), "passwd.jpg"),             // a link out of the card
      file((dir / "card/folder.jpg").string(), "folder.jpg"),             // a folder
      file((dir / "card/pipe.jpg").string(), "pipe.jpg"),                 // a FIFO
      file((dir / "card/gone.jpg").string(), "gone.jpg"),                 // missing
      file((dir / "card/good.jpg").string() + std::string("\0.txt", 5), "nul.jpg"),
  };
  EXPECT_TRUE(commands.ok("staged_add", {{"eventId", "ev1"}, {"eventName", "Gala"}, {"files", files}}).is_null());
  const Json listed = commands.ok("staged_list", {{"eventId", "ev1"}});
  ASSERT_EQ(listed["files"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["files"][0]["path"], (dir / "card/good.jpg").string());
  EXPECT_EQ(listed["dropped"], 0);
}

TEST_F(CommandsTest, StagedListDropsVanishedFilesOnce) {
  EXPECT_EQ(commands.ok("staged_list", {{"eventId", "ev1"}}), Json::parse(R"({"files":[],"dropped":0})"));

  touch(dir / "card/a.jpg");
  touch(dir / "card/b.jpg");
  touch(dir / "card/now-a-folder.jpg");
  const Json staged = commands.ok("stage_paths", {{"paths", {(dir / "card").string()}}});
  ASSERT_EQ(staged.size(), 3u);
  EXPECT_TRUE(commands.ok("staged_add", {{"eventId", "ev1"}, {"eventName", "Gala"}, {"files", staged}, {"albumId", 7},
                                {"albumName", "Ceremony"}})
                  .is_null());
  fs::remove(dir / "card/a.jpg");
  fs::remove(dir / "card/now-a-folder.jpg");
  fs::create_directories(dir / "card/now-a-folder.jpg");

  const Json first = commands.ok("staged_list", {{"eventId", "ev1"}});
  EXPECT_EQ(first["dropped"], 1);
  ASSERT_EQ(first["files"].size(), 2u);
  const std::set<std::string> kept = {first["files"][0]["path"], first["files"][1]["path"]};
  EXPECT_TRUE(kept.count((dir / "card/now-a-folder.jpg").string()));
  EXPECT_EQ(first["album_id"], 7);
  EXPECT_EQ(first["album_name"], "Ceremony");
  EXPECT_EQ(commands.ok("staged_list", {{"eventId", "ev1"}})["dropped"], 0);
  EXPECT_EQ(commands.ok("staged_list", {{"eventId", "ev1"}})["files"].size(), 2u);

  // Clearing: an empty list deletes nothing, a list only its paths, no list (or null) everything.
  EXPECT_TRUE(commands.ok("staged_clear", {{"eventId", "ev1"}, {"onlyPaths", Json::array()}}).is_null());
  EXPECT_EQ(commands.ok("staged_list", {{"eventId", "ev1"}})["files"].size(), 2u);
  commands.ok("staged_clear", {{"eventId", "ev1"}, {"onlyPaths", {(dir / "card/b.jpg").string()}}});
  EXPECT_EQ(commands.ok("staged_list", {{"eventId", "ev1"}})["files"].size(), 1u);
  commands.ok("staged_clear", {{"eventId", "ev1"}, {"onlyPaths", nullptr}});
  EXPECT_EQ(commands.ok("staged_list", {{"eventId", "ev1"}}), Json::parse(R"({"files":[],"dropped":0})"));
}

TEST_F(CommandsTest, ImportPathsAnswersTheBatchAndReportsTheScan) {
  touch(dir / "card/a.jpg");
  touch(dir / "card/b.mov");
  const Json r = commands.ok("import_paths", {{"paths", {(dir / "card").string()}}, {"eventId", "ev1"},
                                     {"eventName", "Gala"}, {"albumId", nullptr}});
  EXPECT_EQ(r["queued"], 2);
  EXPECT_EQ(r["batch_id"].get<std::string>().size(), 36u);
  const auto done = emitter->events("import://done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(qv::app::to_text(done[0].payload), R"({"scanned":2,"queued":2,"failed":0})");
  EXPECT_EQ(state->db->list_jobs().size(), 2u);
  // The engine heard of the files: its loop was woken and the page gets the queue.
  EXPECT_TRUE(state->uploader->wake_notifier().wait_for(0ms));
  EXPECT_TRUE(emitter->wait_for("upload://progress", [](const auto& ev) {
    return !ev.empty() && ev.back().payload["jobs"].size() == 2;
  }));
}
