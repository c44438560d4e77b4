// From process start to the sign-in screen in the real application, under Xvfb (software
// rendering), nobody signed in. Each run starts quorvane-desktop through WebKitWebDriver, takes
// the process's start time from /proc and the page's first contentful paint (the sign-in screen is
// the page's first render) on the wall clock, and checks that the sign-in screen is what shows.
// First starts get fresh data folders; warm starts reuse the last one.
// Usage: qv_bench_startup [RUNS] (default 5 of each)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>

#include "fake_platform/fake_platform.h"
#include "shell/desktop_session.h"

namespace {

using namespace qv::test::desktop;

// Seconds since the epoch at which the system booted.
double boot_time() {
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);)
    if (line.rfind("btime ", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

// The start of a process on the wall clock, in milliseconds since the epoch (10 ms resolution).
double process_start_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    rest >> field;
    if (i == 22) return (boot_time() + std::stod(field) / double(::sysconf(_SC_CLK_TCK))) * 1000.0;
  }
  return 0;
}

// The newest process running the application's binary.
pid_t find_app() {
  const fs::path want = fs::canonical(app_binary());
  pid_t found = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) == want && !ec) found = std::max<pid_t>(found, std::stoi(name));
  }
  return found;
}

double one_run(Desktop& desktop, const std::string& origin, const std::string& api, const fs::path& log) {
  Session app(desktop, origin, log, api);
  if (!app.wait_for("document.querySelector('.auth h1') !== null && performance.getEntriesByType('paint').length > 0",
                    std::chrono::seconds(60)))
    throw std::runtime_error("the sign-in screen did not show");
  const pid_t pid = find_app();
  if (!pid) throw std::runtime_error("the application's process was not found");
  const json page = app.run(R"(
const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint')
  ?? performance.getEntriesByType('paint')[0];
return [performance.timeOrigin + paint.startTime, document.querySelector('.auth h1').textContent];)");
  if (page.at(1) != "Welcome back") throw std::runtime_error("not the sign-in screen: " + page.dump());
  return page.at(0).get<double>() - process_start_ms(pid);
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
    std::vector<double> cold, warm;
    for (int i = 0; i < runs; ++i) {
      for (const char* dir : {"data", "config", "cache"}) fs::remove_all(root / dir);
      cold.push_back(one_run(desktop, platform.origin(), platform.base_url(), root / "app.log"));
      std::printf("first start %d: %.0f ms\n", i + 1, cold.back());
    }
    for (int i = 0; i < runs; ++i) {
      warm.push_back(one_run(desktop, platform.origin(), platform.base_url(), root / "app.log"));
      std::printf("warm start %d: %.0f ms\n", i + 1, warm.back());
    }
    report("first start", cold);
    report("warm start", warm);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "startup bench failed: %s (log: %s)\n", e.what(), (root / "app.log").c_str());
    rc = 1;
  }
  if (rc == 0) fs::remove_all(root);
  return rc;
}
