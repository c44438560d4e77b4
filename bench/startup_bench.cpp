// From process start to the sign-in screen in the real application, under Xvfb (software
// rendering), nobody signed in. Each run starts quorvane-desktop through WebKitWebDriver, takes
// the process's start time from /proc and the page's first contentful paint (the sign-in screen is
// the page's first render), and checks that the sign-in screen is what shows. Every instant is
// placed on CLOCK_BOOTTIME, the clock /proc counts start times on: the page's marks through the
// page's own clock read in a script call, the application's log stamps (wall clock) through the
// offset between the two clocks at the time of the run.
// First starts get fresh data folders; warm starts reuse the last one. The processor time of the
// application's processes at that moment is printed beside it: on a loaded machine it varies far
// less than the wall clock.
// Usage: qv_bench_startup [RUNS] (default 5 of each)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>

#include "fake_platform/fake_platform.h"
#include "proc_stats.h"
#include "shell/desktop_session.h"

namespace {

using namespace qv::test::desktop;
using qv::bench::stat_fields;

double clock_ms(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}
double boot_ms() { return clock_ms(CLOCK_BOOTTIME); }

// The wall clock less the boot clock, in milliseconds, from the tightest of a few readings.
double wall_minus_boot_ms() {
  double best_gap = std::numeric_limits<double>::infinity(), offset = 0;
  for (int i = 0; i < 9; ++i) {
    const double b0 = boot_ms();
    const double w = clock_ms(CLOCK_REALTIME);
    const double b1 = boot_ms();
    if (b1 - b0 < best_gap) {
      best_gap = b1 - b0;
      offset = w - (b0 + b1) / 2;
    }
  }
  return offset;
}

// The start of a process on the boot clock, in milliseconds. /proc gives it in whole clock ticks
// (10 ms), truncated: the middle of that tick is the best guess.
double process_start_ms(pid_t pid) {
  const auto f = stat_fields("/proc/" + std::to_string(pid) + "/stat");
  return f.size() > 22 ? (std::stod(f[22]) + 0.5) * 1000.0 / double(::sysconf(_SC_CLK_TCK)) : 0;
}

// When the application logged a line containing `what` (its log stamps are UTC with microseconds),
// in milliseconds since the epoch on the wall clock; none when it did not.
std::optional<double> logged_at(const fs::path& log, const std::string& what) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(what) == std::string::npos || line.size() < 27) continue;
    std::tm tm{};
    if (!strptime(line.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) continue;
    return double(timegm(&tm)) * 1000.0 + std::stod(line.substr(19, 7)) * 1000.0;
  }
  return std::nullopt;
}

// Where the page's clock (performance.now(), from its time origin) stands on the boot clock: the
// middle of the script call that read it, the tightest of a few, and that call's half-width.
struct PageClock {
  double origin = 0;  // the page's time origin, boot clock milliseconds
  double error = 0;   // ± milliseconds
};

PageClock page_clock(Session& app) {
  PageClock best{0, std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 5; ++i) {
    const double b0 = boot_ms();
    const double now = app.run("return performance.now();").get<double>();
    const double b1 = boot_ms();
    if ((b1 - b0) / 2 < best.error) best = {(b0 + b1) / 2 - now, (b1 - b0) / 2};
  }
  return best;
}

// Milliseconds from process start to the page's navigation and its first paint; the page's own
// marks count from its navigation.
struct Phases {
  double clock_error = 0;  // ± milliseconds of the page's marks against the process start
  double logging = 0;      // the first log line
  double view = 0;         // the set-up step has run and the page's load was asked
  double navigation = 0;
  double page_read = 0;
  double script_run = 0;
  double painted = 0;
  // Processor time of the application's processes when the paint was seen: the application,
  // its web processes, its network processes.
  double cpu = 0, cpu_app = 0, cpu_web = 0, cpu_network = 0;
};

// Waits until the process has gone: a start while the last one is on its way out waits for it,
// and that wait is not start-up.
void await_exit(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    const auto f = stat_fields("/proc/" + std::to_string(pid) + "/stat");
    if (f.size() < 4 || f[3] == "Z") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the application's process " + std::to_string(pid) + " did not end");
}

Phases measure_run(Session& app, const fs::path& log, pid_t& pid) {
  if (!app.wait_for("document.querySelector('.auth h1') !== null && performance.getEntriesByType('paint').length > 0",
                    std::chrono::seconds(60)))
    throw std::runtime_error("the sign-in screen did not show");
  pid = qv::bench::newest_process_of(app_binary());
  if (!pid) throw std::runtime_error("the application's process was not found");
  const auto cpu = qv::bench::tree_cpu(pid);
  const json page = app.run(R"(
const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint')
  ?? performance.getEntriesByType('paint')[0];
const nav = performance.getEntriesByType('navigation')[0];
return [nav ? nav.responseEnd : 0, nav ? nav.domContentLoadedEventEnd : 0, paint.startTime,
        document.querySelector('.auth h1').textContent];)");
  if (page.at(3) != "Welcome back") throw std::runtime_error("not the sign-in screen: " + page.dump());
  const PageClock clock = page_clock(app);
  const double start = process_start_ms(pid);
  Phases p;
  p.clock_error = clock.error + 500.0 / double(::sysconf(_SC_CLK_TCK));
  p.navigation = clock.origin - start;
  p.page_read = page.at(0).get<double>();
  p.script_run = page.at(1).get<double>();
  p.painted = clock.origin + page.at(2).get<double>() - start;
  for (const auto& [proc_pid, name, ms] : cpu) {
    p.cpu += ms;
    if (name.rfind("WebKitWebProc", 0) == 0) p.cpu_web += ms;
    else if (name.rfind("WebKitNetwork", 0) == 0) p.cpu_network += ms;
    else if (name.rfind("quorvane", 0) == 0) p.cpu_app += ms;
  }
  const double wall_minus_boot = wall_minus_boot_ms();
  auto since_start = [&](const std::string& what) {
    const auto wall = logged_at(log, what);
    if (!wall) throw std::runtime_error("the log has no line with " + what);
    return *wall - wall_minus_boot - start;
  };
  p.logging = since_start("starting (google_desktop");
  p.view = since_start("shell webview: app");
  return p;
}

Phases one_run(Desktop& desktop, const std::string& origin, const std::string& api, const fs::path& log) {
  fs::remove(log);
  pid_t pid = 0;
  Phases p;
  {
    Session app(desktop, origin, log, api);
    p = measure_run(app, log, pid);
  }
  await_exit(pid);
  return p;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
  std::printf("%-12s runs %zu: min %.0f ms, median %.0f ms, mean %.0f ms, max %.0f ms\n", what, ms.size(), ms.front(),
              ms[ms.size() / 2], mean, ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (runs <= 0) {
    std::fprintf(stderr, "usage: qv_bench_startup [RUNS]\n");
    return 2;
  }
  for (const char* tool : {"Xvfb", "dbus-daemon", "WebKitWebDriver"})
    if (!have_program(tool)) {
      std::fprintf(stderr, "%s is not installed\n", tool);
      return 1;
    }
  const fs::path root = fs::temp_directory_path() / ("qv-bench-startup-" + std::to_string(::getpid()));
  int rc = 0;
  try {
    qv::test::FakePlatform platform;
    platform.add_account(qv::test::fake::demo_account());
    Desktop desktop(root);
    std::vector<double> cold, warm, cold_cpu, warm_cpu;
    auto run = [&](const char* what, int i, std::vector<double>& into, std::vector<double>& cpu) {
      const Phases p = one_run(desktop, platform.origin(), platform.base_url(), root / "app.log");
      into.push_back(p.painted);
      cpu.push_back(p.cpu);
      std::printf("%s %d: sign-in screen painted at %.0f ms (±%.0f; logging %.0f, set-up done %.0f, page navigation "
                  "%.0f, then page read +%.0f, script done +%.0f; processor time %.0f ms: application %.0f, web %.0f, "
                  "network %.0f)\n",
                  what, i + 1, p.painted, p.clock_error, p.logging, p.view, p.navigation, p.page_read,
                  p.script_run, p.cpu, p.cpu_app, p.cpu_web, p.cpu_network);
    };
    for (int i = 0; i < runs; ++i) {
      for (const char* dir : {"data", "config", "cache"}) fs::remove_all(root / dir);
      run("first start", i, cold, cold_cpu);
    }
    for (int i = 0; i < runs; ++i) run("warm start", i, warm, warm_cpu);
    report("first start", cold);
    report("warm start", warm);
    report("processor", [&] {
      auto all = cold_cpu;
      all.insert(all.end(), warm_cpu.begin(), warm_cpu.end());
      return all;
    }());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "startup bench failed: %s (log: %s)\n", e.what(), (root / "app.log").c_str());
    rc = 1;
  }
  if (rc == 0) fs::remove_all(root);
  return rc;
}
