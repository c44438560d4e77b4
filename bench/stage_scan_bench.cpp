// The stage scan against `find DIR -type f` over the same tree, in the same run: 100,000 small
// files (mostly importable, some not) in nested folders under a temporary folder. Both are run
// warm, back to back, several rounds; the medians of the times and of each round's ratio are
// printed. Target: ratio <= 2.
//
// usage: qv_bench_stage_scan [FILES] [ROUNDS]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "ingest/scan.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void make_tree(const fs::path& root, int files) {
  const char* exts[] = {"JPG", "jpg", "CR3", "nef", "MOV", "mp4", "xmp", "THM"};
  int made = 0;
  for (int card = 0; made < files; ++card) {
    for (int folder = 0; folder < 10 && made < files; ++folder) {
      const fs::path dir = root / ("card" + std::to_string(card)) / "DCIM" / (std::to_string(100 + folder) + "CANON");
      fs::create_directories(dir);
      for (int i = 0; i < 1000 && made < files; ++i, ++made) {
        const std::string name = "IMG_" + std::to_string(i) + "." + exts[i % 8];
        const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
          (void)!::write(fd, "data", 4);
          ::close(fd);
        }
      }
    }
  }
}

double run_find(const fs::path& root) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("find", "find", root.c_str(), "-type", "f", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  char tmpl[] = "/tmp/qv-stage-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  std::printf("making %d files under %s ...\n", files, root.c_str());
  make_tree(root, files);

  std::vector<double> scan_ms, json_ms, find_ms, ratios, json_ratios;
  std::size_t found = 0;
  for (int r = 0; r < rounds + 1; ++r) {  // the first round warms the caches and is not counted
    auto t0 = Clock::now();
    const auto staged = qv::ingest::scan_paths({root.string()});
    const double scan = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    t0 = Clock::now();
    const std::string text = qv::app::to_text(qv::types::to_json_array(staged));
    const double json = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double find = run_find(root);
    found = staged.size();
    if (r == 0) continue;
    scan_ms.push_back(scan);
    json_ms.push_back(json);
    find_ms.push_back(find);
    // Each round's own ratio: both ran back to back under the same load.
    ratios.push_back(scan / find);
    json_ratios.push_back((scan + json) / find);
  }
  std::printf("files staged: %zu of %d, %d rounds (medians)\n", found, files, rounds);
  std::printf("find -type f:         %8.1f ms\n", median(find_ms));
  std::printf("stage scan:           %8.1f ms   ratio %.2f\n", median(scan_ms), median(ratios));
  std::printf("scan + JSON answer:   %8.1f ms   ratio %.2f\n", median(scan_ms) + median(json_ms),
              median(json_ratios));
  fs::remove_all(root);
  return 0;
}
