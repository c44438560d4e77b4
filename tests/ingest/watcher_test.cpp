#include "ingest/watcher.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/host_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::ingest::FsEvent;
using qv::ingest::FsEventKind;
using qv::ingest::WatchBatch;
using qv::ingest::Watcher;
using qv::test::TempDir;
using qv::test::write_file;

namespace {

// Records what the watcher hands over, with the time of each batch.
class Recorder {
 public:
  qv::ingest::BatchHandler handler() {
    return [this](const WatchBatch& b) {
      std::lock_guard lock(mu_);
      if (auto* ev = std::get_if<std::vector<FsEvent>>(&b)) {
        events_.push_back({std::chrono::steady_clock::now(), *ev});
      } else {
        for (const auto& e : std::get<std::vector<std::string>>(b)) errors_.push_back(e);
      }
      cv_.notify_all();
    };
  }

  // Paths that some creation or modification event named, with how many batches named them.
  std::map<std::string, int> touched() {
    std::lock_guard lock(mu_);
    std::map<std::string, int> out;
    for (const auto& [t, batch] : events_) {
      std::set<std::string> in_batch;
      for (const auto& e : batch)
        if (e.kind == FsEventKind::Create || e.kind == FsEventKind::Modify)
          for (const auto& p : e.paths) in_batch.insert(p);
      for (const auto& p : in_batch) ++out[p];
    }
    return out;
  }

  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  bool wait_touched(const std::vector<std::string>& paths, std::chrono::milliseconds timeout = 5s) {
    return wait_for([&] {
      auto t = touched();
      for (const auto& p : paths)
        if (!t.count(p)) return false;
      return true;
    }, timeout);
  }

  std::size_t batches() {
    std::lock_guard lock(mu_);
    return events_.size();
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }
  std::chrono::steady_clock::time_point first_batch_naming(const std::string& path) {
    std::lock_guard lock(mu_);
    for (const auto& [t, batch] : events_)
      for (const auto& e : batch)
        for (const auto& p : e.paths)
          if (p == path) return t;
    return {};
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    errors_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<FsEvent>>> events_;
  std::vector<std::string> errors_;
};

std::unique_ptr<Watcher> watch(Recorder& rec, const fs::path& root, std::chrono::milliseconds debounce = 100ms) {
  auto w = std::make_unique<Watcher>(debounce, std::nullopt, rec.handler());
  w->watch_recursive(root.string());
  return w;
}

// Drops the watcher and waits for its thread, so nothing outlives the test.
void drop(std::unique_ptr<Watcher>& w) {
  auto life = w->lifetime();
  w.reset();
  ASSERT_TRUE(life.wait_ended(5s));
}

}  // namespace

TEST(Watcher, ReportsNewFilesAndNewFoldersRecursively) {
  TempDir dir;
  write_file(dir / "root/old.jpg");
  fs::create_directories(dir / "root/existing");
  Recorder rec;
  auto w = watch(rec, dir / "root");

  write_file(dir / "root/a.jpg");
  write_file(dir / "root/existing/b.jpg");
  // Files written into a fresh folder right after it appears, before any watch can be on it.
  fs::create_directories(dir / "root/new/deeper");
  write_file(dir / "root/new/deeper/c.jpg");
  const std::vector<std::string> expect{(dir / "root/a.jpg").string(), (dir / "root/existing/b.jpg").string(),
                                        (dir / "root/new/deeper/c.jpg").string()};
  ASSERT_TRUE(rec.wait_touched(expect));
  // The new folders are watched from now on.
  write_file(dir / "root/new/deeper/d.jpg");
  ASSERT_TRUE(rec.wait_touched({(dir / "root/new/deeper/d.jpg").string()}));
  EXPECT_FALSE(rec.touched().count((dir / "root/old.jpg").string()));
  drop(w);
}

TEST(Watcher, FolderMovedInIsScannedAndWatched) {
  TempDir dir;
  fs::create_directories(dir / "root");
  write_file(dir / "outside/shoot/1.jpg");
  write_file(dir / "outside/shoot/sub/2.jpg");
  Recorder rec;
  auto w = watch(rec, dir / "root");
  fs::rename(dir / "outside/shoot", dir / "root/shoot");
  ASSERT_TRUE(rec.wait_touched({(dir / "root/shoot/1.jpg").string(), (dir / "root/shoot/sub/2.jpg").string()}));
  write_file(dir / "root/shoot/sub/3.jpg");
  ASSERT_TRUE(rec.wait_touched({(dir / "root/shoot/sub/3.jpg").string()}));

  // Moved away again: what happens there is no longer reported.
  fs::rename(dir / "root/shoot", dir / "outside/back");
  std::this_thread::sleep_for(300ms);
  rec.clear();
  write_file(dir / "outside/back/4.jpg");
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(rec.touched().empty());
  drop(w);
}

TEST(Watcher, HoldsAPathUntilItHasBeenQuiet) {
  TempDir dir;
  fs::create_directories(dir / "root");
  Recorder rec;
  auto w = watch(rec, dir / "root", 300ms);
  const fs::path big = dir / "root/big.mov";
  std::ofstream out(big, std::ios::binary);
  std::chrono::steady_clock::time_point last_write;
  for (int i = 0; i < 12; ++i) {  // about 600 ms of writing, never quiet for 300 ms
    out << std::string(64 * 1024, 'v') << std::flush;
    last_write = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(50ms);
  }
  out.close();
  ASSERT_TRUE(rec.wait_touched({big.string()}));
  EXPECT_GE(rec.first_batch_naming(big.string()) - last_write, 250ms);
  EXPECT_EQ(rec.touched()[big.string()], 1);
  drop(w);
}

TEST(Watcher, AFileOpenForWritingIsHeldUntilItsWriterClosesItOrLeavesItLong) {
  TempDir dir;
  fs::create_directories(dir / "root");
  Recorder rec;
  auto w = std::make_unique<Watcher>(50ms, std::nullopt, rec.handler());
  w->watch_recursive((dir / "root").string());
  // Quiet far longer than the debounce between pieces, but open: not done.
  const fs::path clip = dir / "root/clip.mov";
  std::ofstream out(clip, std::ios::binary);
  for (int i = 0; i < 3; ++i) {
    out << std::string(64 * 1024, 'v') << std::flush;
    std::this_thread::sleep_for(200ms);
  }
  const auto closed_at = std::chrono::steady_clock::now();
  out.close();
  ASSERT_TRUE(rec.wait_touched({clip.string()}));
  EXPECT_GE(rec.first_batch_naming(clip.string()), closed_at);
  EXPECT_EQ(rec.touched()[clip.string()], 1);
  drop(w);

  // A writer that never closes (or a file made as a link) is let go after the open hold.
  Recorder held;
  w = std::make_unique<Watcher>(50ms, std::nullopt, held.handler(), qv::ingest::WatcherOptions{300ms});
  w->watch_recursive((dir / "root").string());
  std::ofstream left(dir / "root/left-open.mov", std::ios::binary);
  left << "frames" << std::flush;
  EXPECT_TRUE(held.wait_touched({(dir / "root/left-open.mov").string()}));
  drop(w);
}

TEST(Watcher, BurstOfFilesComesAsFewBatchesEachPathOnce) {
  TempDir dir;
  fs::create_directories(dir / "root");
  Recorder rec;
  auto w = watch(rec, dir / "root", 250ms);
  std::vector<std::string> paths;
  // Each file is written beside the watched folder and renamed in whole: written in place, a
  // file whose writer is held up past the quiet time is rightly reported again once it is written.
  fs::create_directories(dir / "staging");
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".jpg";
    paths.push_back((dir / "root" / name).string());
    write_file(dir / "staging" / name, 100);
    fs::rename(dir / "staging" / name, paths.back());
  }
  ASSERT_TRUE(rec.wait_touched(paths, 10s));
  auto t = rec.touched();
  EXPECT_EQ(t.size(), 1000u);
  for (const auto& [p, n] : t) EXPECT_EQ(n, 1) << p;
  EXPECT_TRUE(rec.errors().empty());
  drop(w);
}

TEST(Watcher, OverflowRescansOnlyWhatChangedSinceTheQueueWasDrained) {
  TempDir dir;
  write_file(dir / "root/sub/old.jpg");
  std::this_thread::sleep_for(1300ms);  // older than the rescan's slack
  Recorder rec;
  auto w = watch(rec, dir / "root");
  write_file(dir / "root/sub/recent.jpg");
  ASSERT_TRUE(rec.wait_touched({(dir / "root/sub/recent.jpg").string()}));
  rec.clear();
  w->simulate_overflow();
  ASSERT_TRUE(rec.wait_touched({(dir / "root/sub/recent.jpg").string()}));
  EXPECT_FALSE(rec.touched().count((dir / "root/sub/old.jpg").string()));
  ASSERT_EQ(rec.errors().size(), 1u);
  EXPECT_NE(rec.errors()[0].find("overflowed"), std::string::npos);
  drop(w);
}

TEST(Watcher, DroppingStopsTheStreamWithoutWaitingForABatchInProgress) {
  TempDir dir;
  fs::create_directories(dir / "root");
  std::atomic<int> calls{0};
  std::atomic<bool> in_handler{false};
  auto w = std::make_unique<Watcher>(50ms, std::nullopt, [&](const WatchBatch&) {
    ++calls;
    in_handler = true;
    std::this_thread::sleep_for(1500ms);
  });
  w->watch_recursive((dir / "root").string());
  write_file(dir / "root/a.jpg");
  while (!in_handler) std::this_thread::sleep_for(5ms);
  auto life = w->lifetime();
  const auto t0 = std::chrono::steady_clock::now();
  w.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);  // not the handler's 1.5 s
  write_file(dir / "root/b.jpg");
  ASSERT_TRUE(life.wait_ended(5s));
  EXPECT_EQ(calls.load(), 1);
}

TEST(Watcher, AFolderThatCannotBeWatchedFailsWithTheSystemsText) {
  TempDir dir;
  Recorder rec;
  Watcher w(100ms, std::nullopt, rec.handler());
  try {
    w.watch_recursive((dir / "missing").string());
    FAIL() << "watched a missing folder";
  } catch (const qv::ingest::WatchError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
}

TEST(Watcher, FileSystemsWhoseChangesComeFromElsewhereAreAlsoLookedThrough) {
  struct Case {
    long f_type;
    bool every_change;
  } cases[] = {
      {0xEF53, true},       // ext2/3/4
      {0x01021994, true},   // tmpfs
      {0x9123683E, true},   // btrfs
      {0x58465342, true},   // xfs
      {0x4d44, true},       // vfat (a card)
      {0x2011BAB0, true},   // exfat
      {0x6969, false},      // NFS
      {0xFF534D42, false},  // CIFS
      {0xFE534D42, false},  // SMB2
      {0x65735546, false},  // FUSE: bindfs, sshfs
      {0x794c7630, false},  // overlay
      {0x01021997, false},  // 9p
      {static_cast<long>(0xFFFFFFFFFF534D42), false},  // CIFS, as a sign-extended word
  };
  for (const auto& c : cases) EXPECT_EQ(qv::ingest::reports_every_change(c.f_type), c.every_change) << std::hex << c.f_type;
}
