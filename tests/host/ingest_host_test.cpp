// The staging review, imports and watched folders through the headless host, across a restart, and
// what the catalog file holds.
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "fake_platform/fake_platform.h"
#include "support/host_process.h"
#include "support/small_disk.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace qv::test {
namespace {

void touch(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << std::string(n, 'x');
}

std::vector<std::string> job_states(const fs::path& catalog) {
  sqlite3* c = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(catalog.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c, "SELECT state FROM upload_jobs ORDER BY created_at", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return out;
}

TEST(IngestHost, ReviewBatchSurvivesARestartAndCountsVanishedFiles) {
  TempDir dir;
  FakePlatform platform;
  const std::vector<std::string> env{"QUORVANE_API_BASE=" + platform.base_url()};
  const fs::path data = dir / "data";
  const fs::path card = dir / "card";
  touch(card / "a.jpg", 1);
  touch(card / "b.jpg", 2);
  touch(card / "c.nef", 3);
  {
    HostProcess host(data, env);
    const json staged = host.call("stage_paths", {{"paths", {card.string()}}})["value"];
    ASSERT_EQ(staged.size(), 3u);
    EXPECT_EQ(host.call("staged_add", {{"eventId", "ev1"}, {"eventName", "Gala"}, {"files", staged},
                                       {"albumId", 5}, {"albumName", "Party"}})["value"],
              nullptr);
    // Not signed in: the check fails and changes nothing.
    const json check = host.call("check_duplicates", {{"eventId", "ev1"}, {"files", {{{"filename", "a.jpg"}, {"size", 1}}}}});
    EXPECT_EQ(check["ok"], false);
    host.call("staged_mark_duplicates", {{"eventId", "ev1"}, {"dupPaths", {(card / "b.jpg").string()}}});
    const json imported = host.call("import_paths", {{"paths", {(card / "a.jpg").string(), (card / "c.nef").string()}},
                                                     {"eventId", "ev1"}, {"eventName", "Gala"}});
    EXPECT_EQ(imported["value"]["queued"], 2);
    host.wait_line([](const json& l) { return l.value("event", "") == "import://done"; });
    // Watches are refused twice for one folder, and are not kept.
    EXPECT_TRUE(host.call("start_watch", {{"path", card.string()}, {"eventId", "ev1"}, {"eventName", "Gala"}})["ok"]);
    EXPECT_EQ(host.call("start_watch", {{"path", card.string()}, {"eventId", "ev2"}, {"eventName", "Other"}})["error"],
              "This folder is already being watched.");
    host.kill_hard();
  }
  EXPECT_EQ(job_states(data / "catalog.sqlite"), (std::vector<std::string>{"pending", "pending"}));

  fs::remove(card / "c.nef");
  HostProcess host(data, env);
  EXPECT_EQ(host.call("list_watches")["value"], json::array());
  const json batch = host.call("staged_list", {{"eventId", "ev1"}})["value"];
  EXPECT_EQ(batch["dropped"], 1);
  ASSERT_EQ(batch["files"].size(), 2u);
  EXPECT_EQ(batch["album_id"], 5);
  EXPECT_EQ(batch["album_name"], "Party");
  for (const auto& row : batch["files"]) EXPECT_EQ(row["is_duplicate"], row["name"] == "b.jpg") << row.dump();
  EXPECT_EQ(host.call("staged_list", {{"eventId", "ev1"}})["value"]["dropped"], 0);
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

std::vector<std::string> card_of(const fs::path& card, int n) {
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) {
    const auto p = card / ("IMG_" + std::to_string(1000 + i) + ".JPG");
    touch(p, 10);
    paths.push_back(p.string());
  }
  return paths;
}

// A backup of the catalog file alone, or a cleaner that deletes journals, must not lose the queue:
// a large import and a quit each fold the journal into the file.
TEST(IngestHost, TheCatalogFileAloneHoldsTheQueue) {
  TempDir dir;
  FakePlatform platform;
  const fs::path data = dir / "data";
  card_of(dir / "card", 200);
  HostProcess host(data, {"QUORVANE_API_BASE=" + platform.base_url()});
  const json imported =
      host.call("import_paths", {{"paths", {(dir / "card").string()}}, {"eventId", "ev1"}, {"eventName", "Gala"}});
  ASSERT_EQ(imported["value"]["queued"], 200) << imported.dump();
  fs::copy_file(data / "catalog.sqlite", dir / "while-running.sqlite");
  EXPECT_EQ(job_states(dir / "while-running.sqlite").size(), 200u);
  // A small import stays in the journal until the quit.
  card_of(dir / "card2", 3);
  ASSERT_EQ(host.call("import_paths", {{"paths", {(dir / "card2").string()}}, {"eventId", "ev1"}, {"eventName", "Gala"}})
                ["value"]["queued"],
            3);

  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
  const fs::path wal = data / "catalog.sqlite-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << fs::file_size(wal);
  fs::copy_file(data / "catalog.sqlite", dir / "after-quit.sqlite");
  EXPECT_EQ(job_states(dir / "after-quit.sqlite"), std::vector<std::string>(203, "pending"));
}


// The data folder's disk fills during an import: the answer says how many files could not be
// queued and why, and names them, and what it calls queued is in the queue.
TEST(IngestHost, AnImportOntoAFullDataFolderSaysWhatItCouldNotQueue) {
  TempDir dir;
  FakePlatform platform;
  const fs::path data = dir / "data";
  const auto files = card_of(dir / "card", 400);
  if (!test::mount_small_disk(data, 256 * 1024)) GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{data};
  HostProcess host(data, {"QUORVANE_API_BASE=" + platform.base_url()});
  const json reply = host.call("import_paths", {{"paths", files}, {"eventId", "ev1"}, {"eventName", "Gala"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& answer = reply["value"];
  const auto queued = answer["queued"].get<int>();
  const auto failed = answer["failed"].get<int>();
  EXPECT_GT(failed, 0) << answer.dump();
  EXPECT_EQ(queued + failed, 400) << answer.dump();
  EXPECT_EQ(answer["first_failure"], "database error: database or disk is full");
  ASSERT_EQ(answer["failed_paths"].size(), static_cast<std::size_t>(failed));
  const auto done = host.wait_line([](const json& l) { return l.value("event", "") == "import://done"; });
  EXPECT_EQ(done["payload"]["failed"], failed);
  // Exactly the files not named as failed are queued.
  std::set<std::string> listed;
  const json queue = host.call("upload_queue");
  for (const auto& job : queue["value"]) listed.insert(job["abs_path"].get<std::string>());
  std::set<std::string> expected(files.begin(), files.end());
  for (const auto& p : answer["failed_paths"]) expected.erase(p.get<std::string>());
  EXPECT_EQ(listed, expected);
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace qv::test
