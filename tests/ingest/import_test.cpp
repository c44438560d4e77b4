#include "ingest/import.h"
#include "ingest/scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "error/app_error.h"
#include "fixtures.h"
#include "harness.h"
#include "runtime/files.h"
#include "runtime/sha256.h"

namespace fs = std::filesystem;
using qv::OJson;
using qv::ingest::scan_and_enqueue;
using qv::test::write_file;

namespace {

struct ImportTest : ::testing::Test {
  qv::test::CatalogFixture cat;
  qv::test::EventLog events;
  qv::test::CountingQueue queue{*cat.db};

  qv::ingest::ImportOutcome import(const std::vector<std::string>& paths, std::optional<std::int64_t> album = {}) {
    return scan_and_enqueue(queue, &events, paths, "ev1", "Wedding", album);
  }
};

OJson progress(std::uint32_t scanned, std::uint32_t queued, const std::string& current) {
  return qv::types::ImportProgress{scanned, queued, current}.to_json();
}
OJson done(std::uint32_t scanned, std::uint32_t queued, std::uint32_t failed = 0) {
  return qv::types::ImportDone{scanned, queued, failed}.to_json();
}

// Queues as the engine does, except that the batches whose number is listed fail as a full disk
// fails the catalog's write.
class FailingQueue : public qv::upload::FileQueue {
 public:
  FailingQueue(qv::catalog::Db& db, std::vector<int> failing) : db_(db), failing_(std::move(failing)) {}
  std::vector<bool> enqueue(const std::vector<qv::catalog::AssetRecord>& files) override {
    const int n = ++batches_;
    if (std::find(failing_.begin(), failing_.end(), n) != failing_.end())
      throw qv::AppError::db("database or disk is full");
    return files.empty() ? std::vector<bool>{} : db_.enqueue_assets(files);
  }

 private:
  qv::catalog::Db& db_;
  std::vector<int> failing_;
  int batches_ = 0;
};

}  // namespace

TEST_F(ImportTest, NothingToScanStillReportsAndWakes) {
  auto out = import({});
  EXPECT_TRUE(std::regex_match(out.batch_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(out.queued, 0u);
  using E = std::pair<std::string, OJson>;
  EXPECT_EQ(events.all(), (std::vector<E>{{"import://progress", progress(0, 0, "")}, {"import://done", done(0, 0)}}));
  EXPECT_EQ(queue.batches(), std::vector<std::size_t>{0});  // the engine still hears of the end
  EXPECT_NE(import({}).batch_id, out.batch_id);
}

TEST_F(ImportTest, ProgressEveryTwentyFiveFilesBeforeTheFileIsRecorded) {
  const fs::path card = cat.dir / "card";
  for (int i = 0; i < 25; ++i) write_file(card / ("IMG_" + std::to_string(i) + ".JPG"));
  std::vector<std::string> order;
  qv::ingest::walk_path(card.string(), false, [&](const qv::ingest::FoundFile& f) { order.push_back(f.path); });

  auto out = import({card.string()});
  EXPECT_EQ(out.queued, 25u);
  using E = std::pair<std::string, OJson>;
  EXPECT_EQ(events.all(), (std::vector<E>{{"import://progress", progress(25, 24, order[24])},
                                          {"import://progress", progress(25, 25, "")},
                                          {"import://done", done(25, 25)}}));
  // One transaction per progress step: the progress counts exactly what was queued before it.
  EXPECT_EQ(queue.batches(), (std::vector<std::size_t>{24, 1}));
  const auto jobs = cat.db->list_jobs();
  ASSERT_EQ(jobs.size(), 25u);
  EXPECT_EQ(jobs[0].state, "pending");
  EXPECT_EQ(jobs[0].ext, "jpg");
  EXPECT_EQ(jobs[0].event_id, "ev1");
}

TEST_F(ImportTest, WhatIsCountedAndWhatIsQueued) {
  write_file(cat.dir / "notes.txt");
  write_file(cat.dir / "card/inside.txt");
  write_file(cat.dir / "card/a.jpg");
  qv::test::LogCapture logs("ingest");
  // A non-importable file given directly is counted but not queued, and is no failure; inside a
  // folder it is not met. A given path that is missing is not scanned but failed.
  auto out = import({(cat.dir / "notes.txt").string(), (cat.dir / "card").string(), (cat.dir / "missing").string()});
  EXPECT_EQ(out.scanned, 2u);
  EXPECT_EQ(out.queued, 1u);
  EXPECT_EQ(out.failed_paths, std::vector<std::string>{(cat.dir / "missing").string()});
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"warning ingest failed for " + (cat.dir / "missing").string() +
                                                   ": io error: No such file or directory (os error 2)"});

  // Again, while the job is pending: nothing new is queued, but the asset takes the new batch id.
  auto again = import({(cat.dir / "card").string()});
  EXPECT_EQ(again.scanned, 1u);
  EXPECT_EQ(again.queued, 0u);
  EXPECT_EQ(cat.column("SELECT batch_id FROM assets"), std::vector<std::string>{again.batch_id});
  EXPECT_EQ(cat.db->list_jobs().size(), 1u);
  // Another album is another job.
  EXPECT_EQ(import({(cat.dir / "card").string()}, 7).queued, 1u);
}

TEST_F(ImportTest, AFileThatVanishesIsLoggedAndTheImportGoesOn) {
  const fs::path card = cat.dir / "card";
  for (int i = 0; i < 30; ++i) write_file(card / ("f" + std::to_string(i) + ".nef"));
  // The 25th file is removed when its progress event goes out, just before it is recorded.
  std::string removed;
  events.on_emit = [&](const std::string& name, const OJson& payload) {
    if (name == "import://progress" && !payload["current"].get<std::string>().empty()) {
      removed = payload["current"];
      fs::remove(removed);
    }
  };
  qv::test::LogCapture logs("ingest");
  auto out = import({card.string()});
  EXPECT_EQ(out.scanned, 30u);
  EXPECT_EQ(out.queued, 29u);
  EXPECT_TRUE(logs.contains("ingest failed for " + removed + ": io error: No such file or directory (os error 2)"));
  EXPECT_EQ(events.all().back(), (std::pair<std::string, OJson>{"import://done", done(30, 29, 1)}));
  EXPECT_EQ(out.failed, 1u);
  EXPECT_EQ(out.first_failure, "io error: No such file or directory (os error 2)");
  EXPECT_EQ(out.failed_paths, std::vector<std::string>{removed});
}

// The review batch's files, given one by one as the page gives them: some are gone by the time
// "Upload" is pressed, one is already queued. Only what could not be queued is a failure.
TEST_F(ImportTest, FilesGoneAfterStagingAreFailuresAndQueuedOnesAreNot) {
  const fs::path card = cat.dir / "card";
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) write_file(card / name);
  const auto path = [&](const char* name) { return (card / name).string(); };
  ASSERT_EQ(import({path("a.jpg")}).queued, 1u);
  fs::remove(card / "b.jpg");
  fs::remove(card / "d.jpg");
  auto out = import({path("a.jpg"), path("b.jpg"), path("c.jpg"), path("d.jpg")});
  EXPECT_EQ(out.queued, 1u);
  EXPECT_EQ(out.failed, 2u);
  EXPECT_EQ(out.first_failure, "io error: No such file or directory (os error 2)");
  EXPECT_EQ(out.failed_paths, (std::vector<std::string>{path("b.jpg"), path("d.jpg")}));
  EXPECT_EQ(events.all().back(), (std::pair<std::string, OJson>{"import://done", done(2, 1, 2)}));
  // The answer as the page reads it.
  const qv::types::ImportResult answer{out.batch_id, out.queued, out.failed, out.first_failure, out.failed_paths};
  EXPECT_EQ(answer.to_json(),
            (OJson{{"batch_id", out.batch_id},
                   {"queued", 1},
                   {"failed", 2},
                   {"first_failure", "io error: No such file or directory (os error 2)"},
                   {"failed_paths", {path("b.jpg"), path("d.jpg")}}}));

  // Nothing failing: first_failure is null.
  const auto again = import({path("a.jpg"), path("c.jpg")});
  EXPECT_EQ(again.failed, 0u);
  const qv::types::ImportResult none{again.batch_id, 0, 0, std::nullopt, {}};
  EXPECT_EQ(none.to_json()["first_failure"], nullptr);
}

// A catalog write that fails (the data folder's disk is full) loses that batch of 25; the scan
// goes on with the next one and the answer says what was lost.
TEST_F(ImportTest, AFailedCatalogWriteIsCountedAndTheScanGoesOn) {
  const fs::path card = cat.dir / "card";
  for (int i = 0; i < 60; ++i) write_file(card / ("IMG_" + std::to_string(i) + ".JPG"));
  std::vector<std::string> order;
  qv::ingest::walk_path(card.string(), false, [&](const qv::ingest::FoundFile& f) { order.push_back(f.path); });
  FailingQueue full(*cat.db, {2});
  qv::test::LogCapture logs("ingest");
  const auto out = scan_and_enqueue(full, &events, {card.string()}, "ev1", "Wedding", std::nullopt);
  // Batches: files 1-24, 25-49 (lost), 50-60.
  EXPECT_EQ(out.scanned, 60u);
  EXPECT_EQ(out.queued, 35u);
  EXPECT_EQ(out.failed, 25u);
  EXPECT_EQ(out.first_failure, "database error: database or disk is full");
  EXPECT_EQ(out.failed_paths, std::vector<std::string>(order.begin() + 24, order.begin() + 49));
  EXPECT_EQ(cat.db->list_jobs().size(), 35u);
  EXPECT_TRUE(logs.contains("ingest failed for " + order[24] + ": database error: database or disk is full"));
  EXPECT_EQ(events.all().back(), (std::pair<std::string, OJson>{"import://done", done(60, 35, 25)}));
}

// What a walk cannot read is a failure too: a given path that is gone, a folder that cannot be
// listed. A walk of files only skips what it cannot take without failing.
TEST_F(ImportTest, PathsAndFoldersThatCannotBeReadAreFailures) {
  const fs::path card = cat.dir / "card";
  write_file(card / "a.jpg");
  write_file(card / "locked" / "b.jpg");
  write_file(card / "notes.txt");
  fs::permissions(card / "locked", fs::perms::none);
  qv::ingest::ImportOutcome out;
  qv::test::run_without_permission_bypass([&] {
    out = import({card.string(), (cat.dir / "gone").string(), (cat.dir / "gone.jpg").string()});
  });
  EXPECT_EQ(out.queued, 1u);
  EXPECT_EQ(out.failed, 3u);
  EXPECT_EQ(out.first_failure, "io error: Permission denied (os error 13)");
  EXPECT_EQ(out.failed_paths, (std::vector<std::string>{(card / "locked").string(), (cat.dir / "gone").string(),
                                                        (cat.dir / "gone.jpg").string()}));
  // The stage scan lists what it can and says nothing.
  std::vector<qv::types::StagedFile> listed;
  qv::test::run_without_permission_bypass([&] { listed = qv::ingest::scan_paths({card.string(), (cat.dir / "gone").string()}); });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "a.jpg");
}

namespace {

namespace rt = qv::runtime;

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void put_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
void set_mtime(const fs::path& p, const struct timespec& t) {
  const struct timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}
struct timespec mtime_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mtim;
}
std::string sha256_of(const fs::path& p) {
  const auto f = rt::ReadFile::open(p.string());
  return rt::sha256_of_fd(f.fd()).value_or("");
}

// A watched folder's file queued and delivered as the engine delivers it: the file it sent and
// the digest of its bytes kept on the job.
void deliver(qv::catalog::Db& db, const fs::path& p) {
  ASSERT_TRUE(qv::ingest::ingest_file(db, p.string(), "ev1", "Wedding", "watch-1", std::nullopt));
  const auto job = db.claim_next_pending();
  ASSERT_TRUE(job);
  rt::FileIdentity sent;
  ASSERT_EQ(rt::identity_at(p.string(), sent), 0);
  db.set_job_delivered(job->id, sent, sha256_of(p));
  db.set_job_state(job->id, "done", 100, std::nullopt);
}

}  // namespace

// What a watch reports again after a delivery: the same bytes, wherever they moved within the
// watch and however their times changed, are not sent again; other bytes at a delivered path are.
TEST(WatchedIngest, DeliveredBytesAreNotSentAgainAndNewVersionsAre) {
  const struct {
    const char* what;
    // Acts on the delivered day1/IMG_1.jpg; answers the path the watch then reports.
    std::function<fs::path(const fs::path& root)> act;
    bool queued;
  } cases[] = {
      {"touched", [](const fs::path& root) {
         const struct timespec later = {mtime_of(root / "day1/IMG_1.jpg").tv_sec + 60, 0};
         set_mtime(root / "day1/IMG_1.jpg", later);
         return root / "day1/IMG_1.jpg";
       }, false},
      {"moved into a subfolder", [](const fs::path& root) {
         fs::create_directories(root / "day1/best");
         fs::rename(root / "day1/IMG_1.jpg", root / "day1/best/IMG_1.jpg");
         return root / "day1/best/IMG_1.jpg";
       }, false},
      {"renamed", [](const fs::path& root) {
         fs::rename(root / "day1/IMG_1.jpg", root / "day1/bride.jpg");
         return root / "day1/bride.jpg";
       }, false},
      {"its folder renamed", [](const fs::path& root) {
         fs::rename(root / "day1", root / "Ceremony");
         return root / "Ceremony/IMG_1.jpg";
       }, false},
      {"its mode changed", [](const fs::path& root) {
         fs::permissions(root / "day1/IMG_1.jpg", fs::perms::others_read, fs::perm_options::remove);
         return root / "day1/IMG_1.jpg";
       }, false},
      {"copied over with its times (cp -p) from the same bytes", [](const fs::path& root) {
         const auto p = root / "day1/IMG_1.jpg";
         const auto t = mtime_of(p);
         put_bytes(p, bytes_of(p));
         set_mtime(p, t);
         return p;
       }, false},
      {"rewritten at its size, its time put back (touch -r)", [](const fs::path& root) {
         const auto p = root / "day1/IMG_1.jpg";
         const auto t = mtime_of(p);
         std::string bytes = bytes_of(p);
         bytes[0] ^= 0x5a;
         put_bytes(p, bytes);
         set_mtime(p, t);
         return p;
       }, true},
      {"another photo", [](const fs::path& root) {
         write_file(root / "day1/IMG_2.jpg", 4096);
         return root / "day1/IMG_2.jpg";
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qv::test::CatalogFixture cat;
    const fs::path root = cat.dir / "watched";
    fs::create_directories(root / "day1");
    put_bytes(root / "day1/IMG_1.jpg", std::string(4096, 'p'));
    deliver(*cat.db, root / "day1/IMG_1.jpg");
    const fs::path reported = c.act(root);
    EXPECT_EQ(qv::ingest::ingest_file(*cat.db, reported.string(), "ev1", "Wedding", "watch-1", std::nullopt),
              c.queued);
  }
}

// A folder renamed before its files were uploaded: the jobs follow their files, a failed one
// due again, instead of a new job beside a row that failed for a file that is still there.
TEST(WatchedIngest, AJobWhoseFileMovedWithinTheWatchFollowsIt) {
  qv::test::CatalogFixture cat;
  const fs::path root = cat.dir / "watched";
  fs::create_directories(root / "day1");
  write_file(root / "day1/IMG_1.jpg", 100);
  write_file(root / "day1/IMG_2.jpg", 200);
  for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"})
    ASSERT_TRUE(qv::ingest::ingest_file(*cat.db, (root / "day1" / name).string(), "ev1", "Wedding", "watch-1",
                                        std::nullopt));
  const auto jobs = cat.db->list_jobs();
  cat.db->set_job_state(jobs[1].id, "failed", 0, "io error: No such file or directory (os error 2)");
  fs::rename(root / "day1", root / "Ceremony");
  for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"})
    EXPECT_FALSE(qv::ingest::ingest_file(*cat.db, (root / "Ceremony" / name).string(), "ev1", "Wedding", "watch-1",
                                         std::nullopt));
  const auto after = cat.db->list_jobs();
  ASSERT_EQ(after.size(), 2u);
  for (const auto& j : after) {
    EXPECT_EQ(fs::path(j.abs_path).parent_path(), root / "Ceremony");
    EXPECT_EQ(j.state, "pending");
    EXPECT_EQ(j.error, std::nullopt);
  }
}
