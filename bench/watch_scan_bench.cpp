// What the look through a watched folder costs where change events do not cover it: a folder of
// FILES files in 100 subfolders, mounted with bindfs (a FUSE file system, as a share is), watched
// with looks every INTERVAL at least (the watcher spaces long looks further); the processor time of
// this process (the watcher) and of bindfs (the file system's side) over SECONDS, as a share of one
// core. Run as root (the mount is made in a mount namespace of the benchmark's own), with bindfs.
// Usage: qv_bench_watch_scan [FILES] [SECONDS] [INTERVAL_MS...]   (default 20000, 10, 1000 2000 5000)
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ingest/watcher.h"
#include "proc_stats.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double self_cpu_ms() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  std::vector<int> intervals;
  for (int i = 3; i < argc; ++i) intervals.push_back(std::atoi(argv[i]));
  if (intervals.empty()) intervals = {1000, 2000, 5000};

  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "needs root: the mount is made in a mount namespace of its own\n");
    return 1;
  }
  char tmpl[] = "/tmp/qv-watch-scan-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path beneath = dir / "beneath", mnt = dir / "share";
  for (int i = 0; i < files; ++i) {
    const fs::path p = beneath / ("d" + std::to_string(i % 100)) / ("IMG_" + std::to_string(i) + ".JPG");
    if (i < 100) fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  fs::create_directories(mnt);
  const std::string cmd = "bindfs '" + beneath.string() + "' '" + mnt.string() + "'";
  struct statfs sf;
  if (std::system(cmd.c_str()) != 0 || ::statfs(mnt.c_str(), &sf) != 0 || sf.f_type != FUSE_SUPER_MAGIC) {
    std::fprintf(stderr, "bindfs could not mount %s\n", mnt.c_str());
    fs::remove_all(dir);
    return 1;
  }
  const pid_t bindfs = qv::bench::newest_process_of("/usr/bin/bindfs");
  std::printf("%d files in 100 folders on bindfs, %d s per interval\n", files, seconds);
  std::printf("%12s %14s %14s %14s\n", "interval", "watcher %core", "bindfs %core", "together");
  for (const int every : intervals) {
    qv::ingest::WatcherOptions options;
    options.scan_every = std::chrono::milliseconds(every);
    qv::ingest::Watcher watcher(500ms, std::nullopt, [](const qv::ingest::WatchBatch&) {}, options);
    watcher.watch_recursive(mnt.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(every) + 200ms);  // past the first look
    const double self0 = self_cpu_ms();
    const double fs0 = bindfs ? qv::bench::cpu_ms("/proc/" + std::to_string(bindfs) + "/stat") : 0;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double self_ms = self_cpu_ms() - self0;
    const double fs_ms = (bindfs ? qv::bench::cpu_ms("/proc/" + std::to_string(bindfs) + "/stat") : 0) - fs0;
    std::printf("%10d ms %13.2f%% %13.2f%% %13.2f%%\n", every, self_ms / (seconds * 10.0), fs_ms / (seconds * 10.0),
                (self_ms + fs_ms) / (seconds * 10.0));
  }
  ::umount2(mnt.c_str(), MNT_DETACH);
  fs::remove_all(dir);
  return 0;
}
