// local_preview of a 24-megapixel JPEG at maxEdge 512 in process and through the headless host
// (the page's road: request line written to reply line read), against vipsthumbnail of the same
// file to the same size, in the same run. Then the memory the viewer leaves behind: a fresh host's
// resident memory idle, after 12 previews at 2560 px (three at a time, as the viewer asks for the
// shown photo and its neighbours) and in the 20 s after them. Usage: qv_bench_preview [runs]
// [--host PATH] [--no-memory]; the host is the one built beside the benchmark unless PATH names
// another (the test build's, or an older build's to compare).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/local_preview.h"
#include "types/json_writer.h"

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

// Processor time, time spent runnable but waiting for a processor (the machine's other load), and
// minor page faults.
struct Usage {
  double cpu_ms = 0;
  double wait_ms = 0;
  long faults = 0;
  Usage& operator+=(const Usage& o) {
    cpu_ms += o.cpu_ms;
    wait_ms += o.wait_ms;
    faults += o.faults;
    return *this;
  }
  Usage operator-(const Usage& o) const { return {cpu_ms - o.cpu_ms, wait_ms - o.wait_ms, faults - o.faults}; }
};

// A thread's schedstat: nanoseconds on a processor, nanoseconds waiting on the run queue.
Usage sched_of(const fs::path& schedstat) {
  std::ifstream f(schedstat);
  double run_ns = 0, wait_ns = 0;
  f >> run_ns >> wait_ns;
  return {run_ns / 1e6, wait_ns / 1e6, 0};
}

Usage this_thread_usage() {
  Usage u = sched_of("/proc/thread-self/schedstat");
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  u.faults = r.ru_minflt;
  return u;
}

// The headless host as the page's bridge meets it: one request line written, the reply line read
// whole. Event lines between are read and skipped, as the page's listener would take them.
class Host {
 public:
  Host(const std::string& exe, const fs::path& data_dir) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&fa, null_fd, 2);  // the host's log lines
    const std::string dir = data_dir.string();
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>("--data-dir"),
                               const_cast<char*>(dir.c_str()), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) fail("cannot start " + exe);
    posix_spawn_file_actions_destroy(&fa);
    ::close(null_fd);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Host() {
    ::close(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }

  // Sends the line and answers the reply to `id` (the whole line, without its newline).
  std::string call(long id, const std::string& line) {
    send(line);
    const std::string head = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string reply = next_line();
      if (reply.compare(0, head.size(), head) == 0) return reply;
    }
  }

  void send(const std::string& line) {
    const std::string data = line + "\n";
    for (std::size_t off = 0; off < data.size();) {
      const ssize_t n = ::write(to_, data.data() + off, data.size() - off);
      if (n <= 0) fail("the host closed its input");
      off += std::size_t(n);
    }
  }

  // The next reply line (event lines skipped).
  std::string next_reply() {
    for (;;) {
      std::string line = next_line();
      if (line.compare(0, 6, "{\"id\":") == 0) return line;
    }
  }

  // A field of /proc/PID/status in KiB ("VmRSS", "VmHWM").
  long status_kib(const std::string& field) const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(f, line);)
      if (line.compare(0, field.size() + 1, field + ":") == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
  }

  // The host's processor time and time waiting for a processor, summed over its threads, and its
  // minor page faults so far.
  Usage usage() const {
    Usage u;
    const fs::path proc = "/proc/" + std::to_string(pid_);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) u += sched_of(task.path() / "schedstat");
    std::ifstream f(proc / "stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::vector<std::string> fields((std::istream_iterator<std::string>(rest)), std::istream_iterator<std::string>());
    if (fields.size() > 7) u.faults = std::stol(fields[7]);
    return u;
  }

 private:
  [[noreturn]] static void fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
  }

  std::string next_line() {
    for (;;) {
      if (const auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buf_.size();
      char chunk[1 << 16];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("the host ended before its reply");
      buf_.append(chunk, std::size_t(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buf_;
  std::size_t scanned_ = 0;
};

// One road's runs: wall time, and the processor time, run-queue wait and page faults of each.
struct Figures {
  std::vector<double> ms, cpu, wait;
  std::vector<long> faults;
  void add(double wall, const Usage& u) {
    ms.push_back(wall);
    cpu.push_back(u.cpu_ms);
    wait.push_back(u.wait_ms);
    faults.push_back(u.faults);
  }
  double min() const { return *std::min_element(ms.begin(), ms.end()); }
  double max() const { return *std::max_element(ms.begin(), ms.end()); }
  double med() const { return median(ms); }
  void print_usage(const char* whose) const {
    std::vector<double> f(faults.begin(), faults.end());
    std::printf("              %s, medians: %.1f ms on a processor, %.1f ms waiting for one, %.0f page faults\n", whose,
                median(cpu), median(wait), median(f));
  }
};

double mib(long kib) { return double(kib) / 1024; }

// A fresh host: idle, then 12 previews at 2560 px of the photo's copies, three in flight at a
// time, then 20 s without any.
void viewer_memory(const std::string& host_exe, const fs::path& dir, const std::vector<unsigned char>& jpeg) {
  std::vector<fs::path> photos;
  for (int i = 0; i < 12; ++i) {
    photos.push_back(dir / ("viewer-" + std::to_string(i) + ".jpg"));
    std::ofstream(photos.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  }
  fs::create_directories(dir / "memory-host-data");
  Host host(host_exe, dir / "memory-host-data");
  // Its first reply says it is up; a missing file starts no preview.
  host.call(1, R"({"id":1,"cmd":"local_preview","args":{"path":"/nonexistent.jpg","maxEdge":256}})");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long idle = host.status_kib("VmRSS");
  long id = 1;
  for (std::size_t i = 0; i < photos.size(); i += 3) {
    for (std::size_t k = i; k < i + 3; ++k) {
      std::string line = "{\"id\":" + std::to_string(++id) + R"(,"cmd":"local_preview","args":{"path":)";
      qv::types::JsonWriter(line).string(photos[k].string());
      line += R"(,"maxEdge":2560}})";
      host.send(line);
    }
    for (int k = 0; k < 3; ++k) {
      const std::string reply = host.next_reply();
      if (reply.find(",\"ok\":true,") == std::string::npos) {
        std::fprintf(stderr, "a viewer preview failed: %.300s\n", reply.c_str());
        std::exit(1);
      }
    }
  }
  const long after = host.status_kib("VmRSS");
  std::printf("viewer memory: idle host %.1f MiB; after 12 previews at 2560 px, three at a time: %.1f MiB"
              " (peak %.1f MiB)\n",
              mib(idle), mib(after), mib(host.status_kib("VmHWM")));
  std::printf("               idle afterwards:");
  for (int s = 5; s <= 20; s += 5) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long now = host.status_kib("VmRSS");
    std::printf(" %d s %.1f MiB (+%.1f)%s", s, mib(now), mib(now - idle), s < 20 ? "," : "\n");
  }
  for (const auto& p : photos) fs::remove(p);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  bool memory = true;
  std::string host_exe = QV_HEADLESS_HOST;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--host" && i + 1 < argc) host_exe = argv[++i];
    else if (arg == "--no-memory") memory = false;
    else runs = std::max(1, std::atoi(argv[i]));
  }
  const fs::path dir = fs::temp_directory_path() / ("qv-bench-preview-" + std::to_string(::getpid()));
  fs::create_directories(dir / "host-data");
  const fs::path photo = dir / "photo24mp.jpg";
  const auto jpeg = make_photo(6000, 4000);
  {
    std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    std::printf("photo: 6000 x 4000, %.1f MB; host: %s\n", double(jpeg.size()) / 1e6, host_exe.c_str());
  }
  const std::string vips = find_in_path("vipsthumbnail");
  const std::string vips_out = (dir / "vips.jpg").string() + "[Q=75]";

  qv::commands::Previewer previewer;
  Host host(host_exe, dir / "host-data");
  std::string request_tail = ",\"cmd\":\"local_preview\",\"args\":{\"path\":";
  qv::types::JsonWriter(request_tail).string(photo.string());
  request_tail += ",\"maxEdge\":512}}";

  std::size_t url_size = 0, reply_size = 0;
  Figures ours, road, theirs;
  Figures ours_first, road_first;  // the two warm-up runs of each
  // The three run in turn, round after round, so that a change of the machine's load meets each.
  for (int i = 0; i < runs + 2; ++i) {
    const bool warm_up = i < 2;
    // Each on a thread of its own, as the command's workers take them.
    std::thread([&] {
      const Usage u0 = this_thread_usage();
      const auto t0 = Clock::now();
      url_size = previewer.preview(photo.string(), 512).size();
      const double ms = ms_since(t0);
      (warm_up ? ours_first : ours).add(ms, this_thread_usage() - u0);
    }).join();

    const Usage u0 = host.usage();
    const auto t0 = Clock::now();
    const std::string reply = host.call(i + 1, "{\"id\":" + std::to_string(i + 1) + request_tail);
    const double ms = ms_since(t0);
    (warm_up ? road_first : road).add(ms, host.usage() - u0);
    if (reply.find(",\"ok\":true,\"value\":\"data:image/jpeg;base64,") == std::string::npos) {
      std::fprintf(stderr, "the host's preview failed: %.300s\n", reply.c_str());
      return 1;
    }
    reply_size = reply.size();

    if (!vips.empty()) {
      const auto v0 = Clock::now();
      if (run({vips, photo.string(), "-s", "512", "-o", vips_out}) != 0) {
        std::fprintf(stderr, "vipsthumbnail failed\n");
        return 1;
      }
      if (!warm_up) theirs.ms.push_back(ms_since(v0));
    }
  }
  std::printf("in process:   local_preview maxEdge 512  median %7.1f ms  min %7.1f  max %7.1f"
              "  (data URL %zu bytes, %d runs)\n",
              ours.med(), ours.min(), ours.max(), url_size, runs);
  ours.print_usage("the preview's thread");
  std::printf("              the process's first two: %.1f ms (%ld faults), %.1f ms (%ld faults)\n", ours_first.ms[0],
              ours_first.faults[0], ours_first.ms[1], ours_first.faults[1]);
  std::printf("host road:    request written to reply read  median %7.1f ms  min %7.1f  max %7.1f"
              "  (reply line %zu bytes)\n",
              road.med(), road.min(), road.max(), reply_size);
  road.print_usage("the host's threads");
  std::printf("              the host's first two calls: %.1f ms (%ld faults), %.1f ms (%ld faults)\n",
              road_first.ms[0], road_first.faults[0], road_first.ms[1], road_first.faults[1]);

  if (vips.empty()) {
    std::printf("vipsthumbnail: not installed (Debian package libvips-tools); no comparison\n");
  } else {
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
    std::printf("vipsthumbnail -s 512: median %7.1f ms  min %7.1f  max %7.1f  per process\n", theirs.med(),
                theirs.min(), theirs.max());
    std::printf("vipsthumbnail -s 512, batch: mean %7.1f ms per file, one process for %d files\n", batch_ms, runs);
    std::printf("ratio in process / vipsthumbnail: %.2f (per process), %.2f (batch)\n", ours.med() / theirs.med(),
                ours.med() / batch_ms);
    std::printf("ratio host road  / vipsthumbnail: %.2f (per process), %.2f (batch); target <= 0.4 per process\n",
                road.med() / theirs.med(), road.med() / batch_ms);
  }
  if (memory) viewer_memory(host_exe, dir, jpeg);
  fs::remove_all(dir);
  return 0;
}
