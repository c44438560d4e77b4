// local_preview of a 24-megapixel JPEG at maxEdge 512 against vipsthumbnail of the same file to
// the same size, in the same run. Usage: qv_bench_preview [runs]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/local_preview.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A 6000 × 4000 picture with smooth light, texture and sensor-like noise, so that the file has a
// camera's size (about 10 MB at quality 92) rather than a flat image's.
std::vector<unsigned char> make_photo(int w, int h) {
  std::vector<unsigned char> px(std::size_t(w) * h * 3);
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> noise(-14, 14);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double light = 90 + 80.0 * x / w + 40.0 * std::sin(y / 311.0);
      const double texture = 35 * std::sin(x / 7.3) * std::cos(y / 5.9) + 25 * std::sin((x + y) / 23.0);
      for (int c = 0; c < 3; ++c) {
        const double v = light + texture * (0.6 + 0.2 * c) + noise(rng) + 20 * c;
        px[(std::size_t(y) * w + x) * 3 + c] = (unsigned char)std::clamp(v, 0.0, 255.0);
      }
    }
  tjhandle t = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(t, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 92, 0) != 0) {
    std::fprintf(stderr, "encoding the test photo failed: %s\n", tjGetErrorStr2(t));
    std::exit(1);
  }
  std::vector<unsigned char> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(t);
  return jpeg;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return {};
}

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const fs::path dir = fs::temp_directory_path() / ("qv-bench-preview-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path photo = dir / "photo24mp.jpg";
  {
    const auto jpeg = make_photo(6000, 4000);
    std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    std::printf("photo: 6000 x 4000, %.1f MB\n", double(jpeg.size()) / 1e6);
  }

  qv::commands::Previewer previewer;
  std::size_t url_size = 0;
  std::vector<double> ours;
  long faults = 0;
  std::vector<double> first;  // the warm-up runs
  std::vector<long> first_faults;
  for (int i = 0; i < runs + 2; ++i) {
    // Each on a thread of its own, as the command's workers take them.
    std::thread([&] {
      rusage r0{}, r1{};
      getrusage(RUSAGE_THREAD, &r0);
      const auto t0 = Clock::now();
      url_size = previewer.preview(photo.string(), 512).size();
      const double ms = ms_since(t0);
      getrusage(RUSAGE_THREAD, &r1);
      if (i >= 2) {  // two warm-up runs
        ours.push_back(ms);
        faults += r1.ru_minflt - r0.ru_minflt;
      } else {
        first.push_back(ms);
        first_faults.push_back(r1.ru_minflt - r0.ru_minflt);
      }
    }).join();
  }
  const double ours_ms = median(ours);
  std::printf("local_preview maxEdge 512:   median %7.1f ms  min %7.1f  max %7.1f  (data URL %zu bytes, %d runs)\n",
              ours_ms, *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()),
              url_size, runs);
  std::printf("page faults per preview: %ld; the process's first two: %.1f ms (%ld faults), %.1f ms (%ld faults)\n",
              faults / runs, first[0], first_faults[0], first[1], first_faults[1]);

  const std::string vips = find_in_path("vipsthumbnail");
  if (vips.empty()) {
    std::printf("vipsthumbnail: not installed (Debian package libvips-tools); no comparison\n");
  } else {
    const std::string out = (dir / "vips.jpg").string() + "[Q=75]";
    std::vector<double> theirs;
    for (int i = 0; i < runs + 2; ++i) {
      const auto t0 = Clock::now();
      if (run({vips, photo.string(), "-s", "512", "-o", out}) != 0) {
        std::fprintf(stderr, "vipsthumbnail failed\n");
        return 1;
      }
      if (i >= 2) theirs.push_back(ms_since(t0));
    }
    // The same work with the process start-up shared by every run.
    std::vector<std::string> batch = {vips};
    for (int i = 0; i < runs; ++i) batch.push_back(photo.string());
    for (const char* a : {"-s", "512", "-o"}) batch.emplace_back(a);
    batch.push_back((dir / "%s-batch.jpg").string() + "[Q=75]");
    const auto t0 = Clock::now();
    if (run(batch) != 0) {
      std::fprintf(stderr, "vipsthumbnail failed\n");
      return 1;
    }
    const double batch_ms = ms_since(t0) / runs;
    const double per_process = median(theirs);
    std::printf("vipsthumbnail -s 512:         median %7.1f ms  per process\n", per_process);
    std::printf("vipsthumbnail -s 512, batch:  mean   %7.1f ms  per file, one process for %d files\n", batch_ms, runs);
    std::printf("ratio local_preview / vipsthumbnail: %.2f (per process), %.2f (batch); target <= 1.0\n",
                ours_ms / per_process, ours_ms / batch_ms);
  }
  fs::remove_all(dir);
  return 0;
}
