// Processor use of the real application while nothing happens, with the content web view hidden
// and shown, under Xvfb (software rendering), nobody signed in. The application starts through
// WebKitWebDriver on the sign-in screen; the content view is shown as the page's web sign-in
// shows it (`content_navigate` "/login" below a 48-pixel strip) on a static page of a web site of
// the benchmark's own, and hidden again. In each phase the application's process (all its
// threads) and its main thread are sampled over the same span of the monotonic clock; the web
// engine's processes are printed beside them.
// Usage: qv_bench_content_view [SECONDS per phase] [ROUNDS] (default 10 and 2)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fake_platform/fake_platform.h"
#include "proc_stats.h"
#include "shell/desktop_session.h"

namespace {

using namespace qv::test::desktop;
using Clock = std::chrono::steady_clock;
using qv::bench::cpu_ms;

// Processor time of the processes below `root` (the web engine's), in milliseconds.
double children_cpu_ms(pid_t root) {
  double out = 0;
  for (const auto& proc : qv::bench::tree_cpu(root))
    if (proc.pid != root) out += proc.cpu_ms;
  return out;
}

// Shares of one core over `seconds`: the application, its main thread, its web engine's processes.
struct Use {
  double app = 0, main_thread = 0, web = 0;
};

Use measure(pid_t pid, int seconds) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  const auto t0 = Clock::now();
  const double a0 = cpu_ms(proc / "stat"), m0 = cpu_ms(proc / "task" / std::to_string(pid) / "stat");
  const double w0 = children_cpu_ms(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double a1 = cpu_ms(proc / "stat"), m1 = cpu_ms(proc / "task" / std::to_string(pid) / "stat");
  const double w1 = children_cpu_ms(pid);
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return {100.0 * (a1 - a0) / wall, 100.0 * (m1 - m0) / wall, 100.0 * (w1 - w0) / wall};
}

void print(const char* phase, int round, const Use& u) {
  std::printf("round %d, %-8s application %5.1f %% of a core (main thread %5.1f %%), web engine %5.1f %%, "
              "load %.1f\n",
              round, phase, u.app, u.main_thread, u.web, qv::bench::load_average());
}

const char* kCall =
    "const call = (cmd, a) => window.__QVX_BRIDGE__.invoke(cmd, a).then(() => 'ok', (e) => String(e));\n";

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  if (seconds <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: qv_bench_content_view [SECONDS] [ROUNDS]\n");
    return 2;
  }
  for (const char* tool : {"Xvfb", "dbus-daemon", "WebKitWebDriver"})
    if (!have_program(tool)) {
      std::fprintf(stderr, "%s is not installed\n", tool);
      return 1;
    }
  const fs::path root = fs::temp_directory_path() / ("qv-bench-content-view-" + std::to_string(::getpid()));
  int rc = 0;
  try {
    qv::test::FakePlatform platform;
    platform.add_account(qv::test::fake::demo_account());
    qv::test::http::Server site([](const std::string&, const std::string&) {
      qv::test::http::Server::Answer a;
      a.body = "<!doctype html><title>Sign in</title><form><input name=email><input type=password name=password>"
               "<button>Sign in</button></form>";
      return a;
    });
    Desktop desktop(root);
    Session app(desktop, site.origin(), root / "app.log", platform.base_url());
    if (!app.wait_for("document.querySelector('.auth h1') !== null", std::chrono::seconds(60)))
      throw std::runtime_error("the sign-in screen did not show");
    const pid_t pid = qv::bench::newest_process_of(app_binary());
    if (!pid) throw std::runtime_error("the application's process was not found");
    // Start-up's own work (the content view's engine, the token read) is over by then.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (int r = 1; r <= rounds; ++r) {
      print("hidden:", r, measure(pid, seconds));
      const json shown = app.run(std::string(kCall) +
                                 "return await call('content_navigate', { path: '/login', left: 0, top: 48 });");
      if (shown != "ok") throw std::runtime_error("content_navigate: " + shown.dump());
      // Measured once its page has loaded and drawn.
      for (int i = 0; i < 100 && !site.saw("/login"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::seconds(2));
      print("shown:", r, measure(pid, seconds));
      const json hidden = app.run(std::string(kCall) + "return await call('content_hide');");
      if (hidden != "ok") throw std::runtime_error("content_hide: " + hidden.dump());
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "content view bench failed: %s (log: %s)\n", e.what(), (root / "app.log").c_str());
    rc = 1;
  }
  if (rc == 0) fs::remove_all(root);
  return rc;
}
