#include "ingest/watch.h"

#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "upload/rig.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::ingest::FsEvent;
using qv::ingest::FsEventKind;
using qv::test::write_file;

namespace {

struct WatchTest : ::testing::Test {
  qv::test::CatalogFixture cat;
  std::shared_ptr<qv::test::CountingWaker> waker = std::make_shared<qv::test::CountingWaker>();
  qv::ingest::Counter picked_up = std::make_shared<std::atomic<std::uint64_t>>(0);
  qv::ingest::Counter skipped = std::make_shared<std::atomic<std::uint64_t>>(0);
  qv::ingest::Counter failed = std::make_shared<std::atomic<std::uint64_t>>(0);
  qv::ingest::WatchTimings timings{100ms, std::nullopt, 150ms, 900ms, 150ms};
  fs::path root = cat.dir / "watched";
  std::unique_ptr<qv::ingest::Watcher> watcher;

  void SetUp() override { fs::create_directories(root); }
  void TearDown() override {
    if (watcher) stop();
  }

  void start() {
    watcher =
        qv::ingest::start_watch(cat.db, waker, root.string(), "ev1", "Wedding", 3, picked_up, skipped, failed, timings);
  }
  void stop() {
    auto life = watcher->lifetime();
    watcher.reset();
    ASSERT_TRUE(life.wait_ended(15s));
  }

  qv::ingest::WatchContext context() {
    return {cat.db, waker, "ev1", "Wedding", std::nullopt, "watch-test", picked_up, skipped, failed, timings};
  }

  // Jobs per path.
  std::map<std::string, int> jobs() {
    std::map<std::string, int> out;
    for (const auto& j : cat.db->list_jobs()) ++out[j.abs_path];
    return out;
  }

  bool wait_picked(std::uint64_t n, std::chrono::milliseconds timeout = 10s) { return wait_count(picked_up, n, timeout); }
  bool wait_skipped(std::uint64_t n, std::chrono::milliseconds timeout = 10s) { return wait_count(skipped, n, timeout); }
  static bool wait_count(const qv::ingest::Counter& c, std::uint64_t n, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (c->load() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return c->load() >= n;
  }
};

void append(const fs::path& p, std::size_t bytes, char c = 'p') {
  std::ofstream(p, std::ios::binary | std::ios::app) << std::string(bytes, c);
}

}  // namespace

TEST_F(WatchTest, NewFilesArrivingInEveryWayAreQueuedExactlyOnce) {
  write_file(root / "already-there.jpg");
  write_file(root / "sub/also-there.cr3");
  write_file(cat.dir / "elsewhere/shoot/m1.jpg");
  write_file(cat.dir / "elsewhere/shoot/deep/m2.mov");
  start();

  std::vector<fs::path> expect;
  for (int i = 0; i < 3; ++i) {  // one by one
    expect.push_back(root / ("one-" + std::to_string(i) + ".jpg"));
    write_file(expect.back());
    std::this_thread::sleep_for(120ms);
  }
  expect.push_back(root / "sub/in-existing-sub.jpg");  // an existing subfolder
  write_file(expect.back());
  expect.push_back(root / "fresh/deeper/in-new-sub.nef");  // a brand-new subfolder
  write_file(expect.back());
  fs::rename(cat.dir / "elsewhere/shoot", root / "shoot");  // a folder moved in
  expect.push_back(root / "shoot/m1.jpg");
  expect.push_back(root / "shoot/deep/m2.mov");
  // None of these is queued, nor counted.
  write_file(root / "notes.txt");
  fs::create_directories(root / "folder.jpg");
  write_file(root / "brief.jpg");
  fs::remove(root / "brief.jpg");

  ASSERT_TRUE(wait_picked(expect.size()));
  std::this_thread::sleep_for(500ms);  // anything queued twice would show by now
  std::map<std::string, int> want;
  for (const auto& p : expect) want[p.string()] = 1;
  EXPECT_EQ(jobs(), want);
  EXPECT_EQ(picked_up->load(), expect.size());
  EXPECT_EQ(skipped->load(), 0u);
  EXPECT_GE(waker->wakes, 1);
  EXPECT_EQ(waker->wakes.load(), waker->forced.load());  // one wake and one forced event per batch
  EXPECT_EQ(waker->unforced, 0);
  EXPECT_EQ(cat.column("SELECT DISTINCT batch_id FROM assets").size(), 1u);
  EXPECT_EQ(cat.column("SELECT DISTINCT batch_id FROM assets")[0].rfind("watch-", 0), 0u);
}

TEST_F(WatchTest, BurstOfAThousandFiles) {
  start();
  // Each file is written under a name the watcher ignores and renamed into place, so it arrives
  // as one event: a file written across two batches is legitimately seen twice and counted as
  // skipped the second time, which is not what this test is about.
  fs::create_directories(root / "burst");
  for (int i = 0; i < 1000; ++i) {
    const auto name = "IMG_" + std::to_string(i);
    write_file(root / "burst" / ("." + name + ".part"), 512);
    fs::rename(root / "burst" / ("." + name + ".part"), root / "burst" / (name + ".JPG"));
  }
  ASSERT_TRUE(wait_picked(1000, 180s));  // a hang guard: a saturated machine has taken over 30 s
  std::this_thread::sleep_for(300ms);
  const auto j = jobs();
  EXPECT_EQ(j.size(), 1000u);
  for (const auto& [p, n] : j) EXPECT_EQ(n, 1) << p;
  EXPECT_EQ(picked_up->load(), 1000u);
  EXPECT_EQ(skipped->load(), 0u);
}

TEST_F(WatchTest, SlowlyWrittenFileIsTakenOnceWhenItStopsGrowing) {
  start();
  const fs::path big = root / "long-clip.mp4";
  std::ofstream out(big, std::ios::binary);
  out << std::string(256 * 1024, 'a') << std::flush;
  std::this_thread::sleep_for(250ms);  // quiet long enough for a batch: settling starts
  std::uint64_t size = 256 * 1024;
  const auto until = std::chrono::steady_clock::now() + 1300ms;  // longer than the settle deadline
  while (std::chrono::steady_clock::now() < until) {
    out << std::string(64 * 1024, 'b') << std::flush;
    size += 64 * 1024;
    std::this_thread::sleep_for(30ms);
  }
  out.close();
  ASSERT_TRUE(wait_picked(1));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(jobs(), (std::map<std::string, int>{{big.string(), 1}}));
  EXPECT_EQ(cat.column("SELECT size_bytes FROM assets"), std::vector<std::string>{std::to_string(size)});
}

TEST_F(WatchTest, AFileClosedBetweenPiecesIsTakenWholeAndOnceDeliveredNotAgain) {
  // The writer adds a piece and closes the file at every second settle pass: a pause longer than
  // a pass, shorter than the spell.
  constexpr std::size_t kPiece = 512 * 1024;
  const fs::path clip = root / "clip.mp4";
  std::atomic<int> passes{0};
  std::atomic<int> pieces_left{3};
  timings = {100ms, std::nullopt, 100ms, 5s, 300ms};
  timings.settle_wait = [&](std::chrono::milliseconds d) {
    if (++passes % 2 == 1 && pieces_left > 0) {
      --pieces_left;
      append(clip, kPiece);
    } else {
      std::this_thread::sleep_for(d);
    }
  };
  start();
  append(clip, kPiece);
  ASSERT_TRUE(wait_picked(1));
  ASSERT_TRUE(wait_skipped(1));  // the pieces' own events, handled while the job is open
  EXPECT_EQ(jobs(), (std::map<std::string, int>{{clip.string(), 1}}));
  EXPECT_EQ(cat.column("SELECT file_size_bytes FROM upload_jobs"), std::vector<std::string>{std::to_string(4 * kPiece)});

  // Delivered: a change of mode brings the file back as it was, and it is not queued again; a new
  // version is.
  const std::string job = cat.db->list_jobs().at(0).id;
  qv::runtime::FileIdentity sent;
  ASSERT_EQ(qv::runtime::identity_at(clip.string(), sent), 0);
  cat.db->set_job_delivered(job, sent, qv::upload::testing::file_sha256(clip.string()));
  cat.db->set_job_state(job, "done", 100, std::nullopt);
  fs::permissions(clip, fs::perms::others_read, fs::perm_options::remove);
  ASSERT_TRUE(wait_skipped(2));
  EXPECT_EQ(picked_up->load(), 1u);
  append(clip, 10);
  ASSERT_TRUE(wait_picked(2));
  EXPECT_EQ(jobs(), (std::map<std::string, int>{{clip.string(), 2}}));
}

// A folder of the rig's scratch folder watched for "ev-1", its uploads going to the rig's platform.
struct WatchedUploads {
  explicit WatchedUploads(const qv::ingest::WatchTimings& timings) {
    rig.start_loop();
    fs::create_directories(root);
    watcher = qv::ingest::start_watch(rig.db, rig.engine, root.string(), "ev-1", "Gala", std::nullopt, picked_up,
                                      std::make_shared<std::atomic<std::uint64_t>>(0),
                                      std::make_shared<std::atomic<std::uint64_t>>(0), timings);
  }
  // Ends the watch and waits for what it queued to settle.
  bool stop() {
    auto life = watcher->lifetime();
    watcher.reset();
    return life.wait_ended(15s) && rig.wait_settled();
  }
  qv::upload::testing::Rig rig;
  const fs::path root = rig.dir / "watched";
  std::shared_ptr<std::atomic<std::uint64_t>> picked_up = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::unique_ptr<qv::ingest::Watcher> watcher;
};

TEST(WatchUploads, AClipWrittenInPiecesASecondApartIsStoredOnceAndWhole) {
  WatchedUploads watched({100ms, std::nullopt, 100ms, 3s, 300ms});
  auto& rig = watched.rig;
  // A tethered camera's pace, with the file open throughout.
  const fs::path clip = watched.root / "clip.mp4";
  {
    std::ofstream out(clip, std::ios::binary);
    for (char piece = 'a'; piece < 'e'; ++piece) {
      if (piece != 'a') std::this_thread::sleep_for(1s);
      out << std::string(512 * 1024, piece) << std::flush;
    }
  }
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (watched.picked_up->load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(watched.picked_up->load(), 1u);
  ASSERT_TRUE(watched.stop());

  const auto stored = qv::test::fake::completed_media(rig.platform, "clip.mp4");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].size, 4u * 512 * 1024);
  EXPECT_EQ(stored[0].sha256, qv::upload::testing::file_sha256(clip.string()));
  EXPECT_EQ(rig.db->list_jobs().size(), 1u);
}

namespace {

std::string be32(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

}  // namespace

// Writers that a settle spell alone takes for done: one that closes the file between pieces with
// pauses longer than the spell, one that creates the file empty and fills it later, one that
// stops with the file open for longer than the open hold. Each file reaches the event once, whole.
TEST(WatchUploads, WritersThatPauseOrStartEmptyEndAsOneWholeObjectEach) {
  using Piece = std::pair<std::string, bool>;  // bytes, and whether the writer closes the file after them
  const std::string jpeg_body = "\xFF\xD8\xFF\xE1" + std::string(300 * 1024, 'j');
  const std::string mdat_body(600 * 1024, 'm');
  const std::string clip_head = be32(16) + "ftypisom" + std::string("\0\0\2\0", 4) +
                                be32(static_cast<std::uint32_t>(mdat_body.size() + 8)) + "mdat";
  const std::string moov = be32(8 + 64) + "moov" + std::string(64, 'v');
  struct Writer {
    const char* name;
    std::vector<Piece> pieces;
  } writers[] = {
      {"pieces.jpg",
       {{jpeg_body.substr(0, 100 * 1024), true}, {jpeg_body.substr(100 * 1024, 100 * 1024), true},
        {jpeg_body.substr(200 * 1024) + "\xFF\xD9", true}}},
      {"late.jpg", {{"", true}, {jpeg_body + "\xFF\xD9", true}}},
      {"clip.mp4", {{clip_head + mdat_body.substr(0, 300 * 1024), false}, {mdat_body.substr(300 * 1024) + moov, true}}},
  };
  // Pauses well beyond the debounce, the settle spell and the open hold together.
  const qv::ingest::WatchTimings timings{50ms, std::nullopt, 50ms, 3s, 150ms, 200ms, 100ms};
  constexpr auto kPause = 900ms;

  WatchedUploads watched(timings);
  auto& rig = watched.rig;
  const fs::path& root = watched.root;
  std::vector<std::thread> threads;
  for (const auto& w : writers)
    threads.emplace_back([&root, &w, kPause] {
      std::ofstream out;
      for (std::size_t i = 0; i < w.pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(kPause);  // the writer's own pace
        if (!out.is_open()) out.open(root / w.name, std::ios::binary | std::ios::app);
        out << w.pieces[i].first << std::flush;
        if (w.pieces[i].second) out.close();
      }
    });
  for (auto& t : threads) t.join();

  const auto until = std::chrono::steady_clock::now() + 60s;
  const auto whole_stored = [&](const Writer& w) {
    const std::string sha = qv::upload::testing::file_sha256((root / w.name).string());
    for (const auto& m : qv::test::fake::completed_media(rig.platform, w.name))
      if (m.sha256 == sha) return true;
    return false;
  };
  for (const auto& w : writers)
    while (!whole_stored(w) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(watched.stop());
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const auto stored = qv::test::fake::completed_media(rig.platform, w.name);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].size, fs::file_size(root / w.name));
    EXPECT_EQ(stored[0].sha256, qv::upload::testing::file_sha256((root / w.name).string()));
  }
  EXPECT_EQ(rig.db->list_jobs().size(), std::size(writers));
}

TEST_F(WatchTest, AFileThatStaysUnfinishedIsTakenAfterTheHoldWithANote) {
  timings.unfinished_hold = 600ms;
  start();
  std::ofstream(root / "cut.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0" + std::string(4000, 'j');
  ASSERT_TRUE(wait_picked(1));
  const auto listed = cat.db->list_jobs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].error, "This file still looked unfinished when its writer had left it alone for a long while — "
                             "sent as it is");
  EXPECT_EQ(skipped->load(), 0u);
}

// A FUSE mount (bindfs) whose files are written through the folder beneath it, as a share written
// from another machine: no change events come, and the watch looks through the folder on a timer.
// Mounted in a mount namespace of the test's own thread, which the watcher's threads and bindfs share.
TEST_F(WatchTest, AWatchedFuseMountWrittenBeneathIsLookedThrough) {
  timings.scan_every = 100ms;
  const fs::path beneath = cat.dir / "beneath";
  fs::create_directories(beneath / "sub");
  std::string skip;
  std::thread([&] {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skip = "cannot mount in a namespace of its own here";
      return;
    }
    const std::string cmd = "bindfs '" + beneath.string() + "' '" + root.string() + "' >/dev/null 2>&1";
    struct statfs sf;
    if (std::system(cmd.c_str()) != 0 || ::statfs(root.c_str(), &sf) != 0 || sf.f_type != FUSE_SUPER_MAGIC) {
      skip = "bindfs cannot mount here (not installed, or no FUSE)";
      return;
    }
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{root};
    start();
    EXPECT_TRUE(watcher->state().scanned);
    std::set<std::string> want;
    for (int i = 0; i < 10; ++i) {
      const std::string name = (i % 2 ? "sub/IMG_" : "IMG_") + std::to_string(i) + ".jpg";
      write_file(beneath / name);
      want.insert((root / name).string());
    }
    EXPECT_TRUE(wait_picked(10));
    std::set<std::string> queued;
    for (const auto& [path, n] : jobs()) {
      EXPECT_EQ(n, 1) << path;
      queued.insert(path);
    }
    EXPECT_EQ(queued, want);
    stop();
  }).join();
  if (!skip.empty()) GTEST_SKIP() << skip;
}

TEST(SettledFiles, StableFilesFirstGrowingOnesOnceTheyStopVanishedOnesDropped) {
  qv::test::TempDir dir;
  const qv::ingest::WatchTimings t{100ms, std::nullopt, 300ms, 1200ms, 300ms};
  write_file(dir / "stable.jpg");
  write_file(dir / "grows.jpg");
  write_file(dir / "forever.jpg");
  write_file(dir / "vanishes.jpg");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream grows(dir / "grows.jpg", std::ios::app), forever(dir / "forever.jpg", std::ios::app);
    const auto start = std::chrono::steady_clock::now();
    fs::remove(dir / "vanishes.jpg");
    while (!stop) {
      if (std::chrono::steady_clock::now() - start < 600ms) grows << "x" << std::flush;
      forever << "x" << std::flush;
      std::this_thread::sleep_for(20ms);
    }
  });
  qv::test::LogCapture logs("ingest");
  const auto got = qv::ingest::settled_files(
      {(dir / "vanishes.jpg").string(), (dir / "forever.jpg").string(), (dir / "grows.jpg").string(),
       (dir / "stable.jpg").string(), (dir / "missing.jpg").string()},
      t);
  stop = true;
  writer.join();
  EXPECT_EQ(got, (std::vector<std::string>{(dir / "stable.jpg").string(), (dir / "grows.jpg").string()}));
  EXPECT_TRUE(logs.contains("debug watch: " + (dir / "forever.jpg").string() +
                            " still being written after 1200ms — next tick will get it"));
}

TEST_F(WatchTest, ChangeWhileTheJobIsOpenCountsAsSkipped) {
  start();
  write_file(root / "a.jpg");
  ASSERT_TRUE(wait_picked(1));
  std::ofstream(root / "a.jpg", std::ios::app) << "more";
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (skipped->load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(skipped->load(), 1u);
  EXPECT_EQ(picked_up->load(), 1u);
  EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(WatchTest, StoppingStopsQueuing) {
  start();
  stop();
  write_file(root / "late.jpg");
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(waker->wakes, 0);
}

TEST_F(WatchTest, HandlerTakesEachCandidateOnceAndIgnoresOtherKinds) {
  write_file(root / "x.jpg");
  write_file(root / "y.jpg");
  qv::test::LogCapture logs("ingest");
  const auto ctx = context();
  const std::string x = (root / "x.jpg").string();
  const std::string x_doubled = root.string() + "//x.jpg";
  qv::ingest::handle_event(ctx, qv::ingest::WatchBatch(std::vector<FsEvent>{
                                    {FsEventKind::Create, {x}},
                                    {FsEventKind::Modify, {x, x_doubled}},
                                    {FsEventKind::Remove, {(root / "y.jpg").string()}},
                                    {FsEventKind::Other, {(root / "y.jpg").string()}},
                                }));
  EXPECT_EQ(jobs(), (std::map<std::string, int>{{x, 1}}));
  EXPECT_EQ(picked_up->load(), 1u);
  EXPECT_EQ(waker->wakes, 1);
  EXPECT_EQ(waker->forced, 1);

  // Nothing to take: no settling, no wake.
  qv::ingest::handle_event(ctx, qv::ingest::WatchBatch(std::vector<FsEvent>{{FsEventKind::Remove, {x}}}));
  qv::ingest::handle_event(ctx, qv::ingest::WatchBatch(std::vector<std::string>{"queue trouble"}));
  EXPECT_EQ(waker->wakes, 1);
  EXPECT_TRUE(logs.contains("watch error: queue trouble"));
}

TEST_F(WatchTest, AFileTheCatalogCannotTakeCountsAsFailed) {
  write_file(root / "x.jpg");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((cat.dir / "catalog.sqlite").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE upload_jobs", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  qv::test::LogCapture logs("ingest");
  qv::ingest::handle_event(context(), qv::ingest::WatchBatch(std::vector<FsEvent>{
                                          {FsEventKind::Create, {(root / "x.jpg").string()}}}));
  EXPECT_EQ(failed->load(), 1u);
  EXPECT_EQ(picked_up->load() + skipped->load(), 0u);
  EXPECT_TRUE(logs.contains("watch ingest failed for " + (root / "x.jpg").string() + ": database error: "));
  EXPECT_EQ(waker->wakes, 0);
}

TEST_F(WatchTest, LinksInAWatchedFolderAreNeverFollowed) {
  write_file(cat.dir / "secret/key.jpg", 40);
  write_file(cat.dir / "secret/dir/inner.jpg", 41);
  start();
  fs::create_symlink(cat.dir / "secret/key.jpg", root / "IMG_1.JPG");
  fs::create_directories(root / "sub");
  fs::create_symlink(cat.dir / "secret/key.jpg", root / "sub/IMG_2.jpg");
  fs::create_directory_symlink(cat.dir / "secret/dir", root / "linked-dir");
  std::this_thread::sleep_for(300ms);
  write_file(root / "real.jpg");
  ASSERT_TRUE(wait_picked(1));
  std::this_thread::sleep_for(timings.settle_pass * 2);
  EXPECT_EQ(jobs(), (std::map<std::string, int>{{(root / "real.jpg").string(), 1}}));

  // Named in a batch directly, and a file that turns into a link while it settles.
  const std::string swapped = (root / "swapped.jpg").string();
  write_file(swapped);
  std::thread swap([&] {
    std::this_thread::sleep_for(timings.settle_pass / 3);
    fs::remove(swapped);
    fs::create_symlink(cat.dir / "secret/key.jpg", swapped);
  });
  qv::ingest::handle_event(context(), qv::ingest::WatchBatch(std::vector<FsEvent>{
                                          {FsEventKind::Create, {(root / "IMG_1.JPG").string(), swapped}}}));
  swap.join();
  EXPECT_EQ(jobs(), (std::map<std::string, int>{{(root / "real.jpg").string(), 1}}));
  EXPECT_EQ(picked_up->load(), 1u);
}
