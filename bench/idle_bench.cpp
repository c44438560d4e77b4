// Processor use of the real application while a photographer looks at it and does nothing, under
// Xvfb (software rendering), started as a user starts it (no WebDriver, no automation): on the
// sign-in screen as it comes up (its first field focused), then signed in on the Dashboard. The
// sign-in for the second phase goes through the headless host into a Secret Service of the
// benchmark's own (gnome-keyring on the private session bus), which the application then finds
// at its start, as after a restart. Then, where WebKitWebDriver is installed, with a folder
// watched on the Dashboard and on the Upload screen: a watch is started by the page, so these
// two phases drive it through WebDriver, which sends nothing while the span is sampled. Then, in
// the same window, the work of a shoot: the watched folder fed a photo every 4 s (as a tethered
// camera writes them), and after it 16 uploads running against a store that reads them slowly,
// each sampled on the Dashboard, the Upload screen and the event's page. Each process is sampled
// over the same span: the application, the page's web process, the content view's web process,
// the network processes.
// Several application builds may be given; each round runs them in turn, so that an old and a new
// build meet the same load.
// Usage: qv_bench_idle [SECONDS per phase] [ROUNDS] [APPLICATION...]
//   (default 20 s, 3 rounds, the application of this build)
// QV_BENCH_SHOOT_ONLY=1 runs only the shoot's phases (fed, then 16 uploads). QV_BENCH_PROBE=1 also
// prints, after each of them, what the page did during its span: DOM mutations and running
// animations by element, progress events (the probe costs processor time of its own, so those
// figures are not comparable). QV_BENCH_PAGE_JS runs a script of one's own in the page before each
// of those spans (a trial style sheet, say), as the body of an async function; what it leaves in
// window.__qvNote the probe prints.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "fake_platform/demo.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/pictures.h"
#include "fake_platform/routes_account.h"
#include "support/host_process.h"
#include "proc_stats.h"
#include "shell/desktop_session.h"

namespace {

using namespace qv::test::desktop;
using Clock = std::chrono::steady_clock;

// Start-up's own work (the content view's engine, its page, the token read) is over by then.
constexpr auto kSettle = std::chrono::seconds(12);

bool log_has(const fs::path& log, const std::string& text) {
  std::ifstream in(log);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  return all.find(text) != std::string::npos;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string env_value(const std::vector<std::string>& env, const std::string& name) {
  for (const auto& e : env)
    if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
  return {};
}

// Shares of one core over the span, per role.
using Use = qv::bench::ByRole;

Use measure(pid_t app, std::chrono::seconds span) {
  std::map<pid_t, double> before;
  for (const auto& p : qv::bench::tree_cpu(app)) before[p.pid] = p.cpu_ms;
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  const auto after = qv::bench::tree_cpu(app);
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return qv::bench::by_role(app, after, [&](const qv::bench::ProcCpu& p) { return 100.0 * (p.cpu_ms - before[p.pid]) / wall; });
}

void print(const std::string& build, const char* phase, int round, const Use& u) {
  std::printf("round %d %-10s %-32s total %5.2f %% of a core: application %5.2f, page's web process %5.2f, "
              "content view's %5.2f, network %5.2f (load %.1f)\n",
              round, build.c_str(), phase, u.total(), u.app, u.page, u.content, u.network, qv::bench::load_average());
  std::fflush(stdout);
}

// A Secret Service on the desktop's bus, unlocked, keeping its keyrings under the desktop's home.
class Keyring {
 public:
  explicit Keyring(const std::vector<std::string>& env, const fs::path& log)
      : env_(env),
        daemon_({"sh", "-c", "printf qv-bench | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
                env, log) {
    const std::string bus = env_value(env, "DBUS_SESSION_BUS_ADDRESS");
    const std::string ask = "DBUS_SESSION_BUS_ADDRESS='" + bus +
                            "' dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                            "grep -q 'boolean true'";
    up_ = wait_until([&] { return std::system(ask.c_str()) == 0; }, std::chrono::seconds(10));
  }
  bool up() const { return up_; }

 private:
  std::vector<std::string> env_;
  Child daemon_;
  bool up_ = false;
};

struct Run {
  Use sign_in, dashboard;
  bool signed_in = false;
  std::vector<std::pair<std::string, Use>> watched;  // phase, use
};

// A photo of its own (so that no duplicate check skips it) written into `folder` every `every`,
// as a tethered camera writes them: to a hidden name first, then renamed into place.
class Feeder {
 public:
  Feeder(fs::path folder, std::chrono::milliseconds every) : folder_(std::move(folder)), every_(every) {
    thread_ = std::thread([this] { run(); });
  }
  ~Feeder() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  int written() const { return written_; }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (int i = 0; !stop_; ++i) {
      lock.unlock();
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
      const auto bytes = qv::test::fake::render_photo(9000 + std::uint32_t(i), 1600, 1067);
      const fs::path part = folder_ / (std::string(".") + name + ".part");
      std::ofstream(part, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
      fs::rename(part, folder_ / name);
      ++written_;
      lock.lock();
      cv_.wait_for(lock, every_, [&] { return stop_; });
    }
  }
  fs::path folder_;
  std::chrono::milliseconds every_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<int> written_{0};
  std::thread thread_;
};

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string(v) != "0";
}

// Counts, until window.__qvProbe() is called, the page's mutations and running animations by
// element and its progress events; it then also lists the hovered elements.
const char* kProbeStart = R"js(
const key = (n) => {
  let e = n && n.nodeType === 1 ? n : n && n.parentElement;
  const path = [];
  for (let i = 0; e && i < 3; i++, e = e.parentElement)
    path.unshift(e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\s+/).join('.') : ''));
  return path.join('>');
};
const probe = { muts: {}, anims: {}, events: {} };
const bump = (o, k, n = 1) => { o[k] = (o[k] || 0) + n; };
const bridge = window.__QVX_BRIDGE__;
const unlisten = await bridge.listen('upload://progress', (e) => {
  bump(probe.events, 'upload://progress');
  bump(probe.events, 'upload://progress bytes', JSON.stringify(e.payload).length);
});
const observer = new MutationObserver((recs) => {
  for (const r of recs) bump(probe.muts, r.type + ' ' + key(r.target) + (r.attributeName ? ' @' + r.attributeName : ''));
});
observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
const timer = setInterval(() => {
  for (const a of document.getAnimations())
    bump(probe.anims, (a.animationName || a.transitionProperty || 'animation') + ' ' + key(a.effect && a.effect.target));
}, 500);
window.__qvProbe = () => {
  observer.disconnect();
  clearInterval(timer);
  unlisten();
  for (const e of document.querySelectorAll(':hover')) bump(probe.anims, 'hovered ' + key(e));
  probe.note = window.__qvNote;
  return probe;
};
return true;
)js";

void print_probe(const json& probe) {
  const auto top = [](const json& counts, const char* what) {
    std::vector<std::pair<long, std::string>> all;
    if (counts.is_object())
      for (const auto& [k, v] : counts.items()) all.emplace_back(v.get<long>(), k);
    std::sort(all.rbegin(), all.rend());
    std::printf("    %s:\n", what);
    for (std::size_t i = 0; i < all.size() && i < 25; ++i) std::printf("      %6ld  %s\n", all[i].first, all[i].second.c_str());
  };
  top(probe.value("muts", json::object()), "mutations");
  top(probe.value("anims", json::object()), "animations running (sampled every 0.5 s), hovered elements");
  top(probe.value("events", json::object()), "events");
  if (probe.contains("note")) std::printf("    note: %s\n", probe["note"].dump().c_str());
  std::fflush(stdout);
}

// Signed in through the form, a folder of the scratch folder watched for the demo's first event,
// then sampled on the Dashboard and on the Upload screen; then the folder fed, then 16 uploads.
void watching(const std::string& binary, const fs::path& root, qv::test::FakePlatform& platform,
              const qv::test::FakeAccount& demo, std::chrono::seconds span, Run& out) {
  Desktop desktop(root / "watching");
  const fs::path folder = root / "watching" / "card";
  fs::create_directories(folder);
  const fs::path log = root / "watching.log";
  Session app(desktop, platform.origin(), log, platform.base_url(), binary);
  const auto need = [&](const std::string& condition, const std::string& what) {
    if (!app.wait_for(condition, std::chrono::seconds(60)))
      throw std::runtime_error(what + " (log: " + log.string() + ")");
  };
  need("document.querySelector('.auth h1') !== null", "the sign-in screen did not show");
  app.click(".auth-methods .seg:nth-child(2)");
  need("document.activeElement && document.activeElement.type === 'email'", "no e-mail form");
  app.type("input[type=email]", demo.email);
  app.type("input[autocomplete=current-password]", demo.password);
  app.click("button[type=submit]");
  const std::string frame = "document.querySelector('nav[aria-label=Primary]') !== null";
  need(frame, "the signed-in frame did not show");
  const auto events = qv::test::fake::listed_events(platform, demo.user_id);
  if (events.empty()) throw std::runtime_error("the demo has no event");
  const std::string event_id = events.front().at("id").get<std::string>();
  const std::string event_name = events.front().value("name", "");
  const json started = app.run(
      "return await window.__QVX_BRIDGE__.invoke('start_watch', args).then(() => 'ok', (e) => String(e));",
      {{"path", folder.string()}, {"eventId", event_id}, {"eventName", event_name}, {"albumId", nullptr},
       {"albumName", nullptr}});
  if (started != "ok") throw std::runtime_error("start_watch: " + started.dump());
  // The page takes over the native side's watches as it comes up again.
  app.run("location.reload(); return true;");
  need(frame + " && document.querySelector('.dash-tool .watch-dot.on.pulse') !== null",
       "the Dashboard showed no watch");
  const pid_t pid = qv::bench::newest_process_of(binary);
  if (!pid) throw std::runtime_error("the application's process was not found");
  const auto open_screen = [&](const std::string& label) {
    const json found = app.run(
        "const b = [...document.querySelectorAll('nav[aria-label=Primary] button')]"
        ".find((e) => e.querySelector('.sb-label')?.textContent === args.label);"
        "if (!b) return false; b.click(); return true;",
        {{"label", label}});
    if (found != json(true)) throw std::runtime_error("no " + label + " entry in the sidebar");
  };
  const auto show = [&](const std::string& screen) {
    if (screen == "Dashboard") {
      open_screen("Dashboard");
      need("document.querySelector('.dash-quick') !== null", "the Dashboard did not show");
    } else if (screen == "Upload") {
      open_screen("Upload");
      need("document.querySelector('.page-title')?.textContent === 'Upload'", "the Upload screen did not show");
    } else {
      open_screen("Events");
      const std::string named = "[...document.querySelectorAll('.evc-name')].find((n) => n.textContent === " +
                                json(event_name).dump() + ")";
      need(named + " !== undefined", "the event is not listed");
      app.run(named + ".click(); return true;");
      need("document.querySelector('.event-detail') !== null", "the event's page did not show");
    }
  };
  const bool probing = env_on("QV_BENCH_PROBE");
  const auto sample = [&](const std::string& phase) {
    if (probing) app.run(kProbeStart);
    if (const char* js = std::getenv("QV_BENCH_PAGE_JS")) app.run(js);
    out.watched.emplace_back(phase, measure(pid, span));
    if (probing) {
      std::printf("  probe of %s\n", phase.c_str());
      print_probe(app.run("return window.__qvProbe();"));
    }
  };
  if (!env_on("QV_BENCH_SHOOT_ONLY")) {
    std::this_thread::sleep_for(kSettle);
    out.watched.emplace_back("watching, Dashboard:", measure(pid, span));
    open_screen("Upload");
    need("document.querySelector('.ai-live .watch-dot.on.pulse') !== null", "the Upload screen showed no watch");
    std::this_thread::sleep_for(kSettle);
    out.watched.emplace_back("watching, Upload:", measure(pid, span));
  }

  const auto stored = [&] { return platform.objects().size(); };
  {
    const std::size_t before = stored();
    Feeder feeder(folder, std::chrono::seconds(4));
    for (const char* screen : {"Dashboard", "Upload", "event page"}) {
      show(screen);
      std::this_thread::sleep_for(kSettle);
      sample(std::string("fed every 4 s, ") + screen + ":");
    }
    std::printf("  (%d photos written into the watched folder, %zu stored meanwhile)\n", feeder.written(),
                stored() - before);
  }

  // 16 uploads at a time: the store reads each body 4 KiB per 40 ms (about 100 KB/s, 12.8 Mbit/s for
  // all 16), so that a 2 MiB file takes some 20 s and the queue outlasts the three screens.
  const json stopped = app.run(
      "return await window.__QVX_BRIDGE__.invoke('stop_all_watches').then(() => 'ok', (e) => String(e));");
  if (stopped != "ok") throw std::runtime_error("stop_all_watches: " + stopped.dump());
  const int files = 120;
  std::vector<qv::test::Answer> slow(files);
  for (auto& a : slow) {
    a.pass_through = true;
    a.read_body_slowly(std::chrono::hours(1), std::chrono::milliseconds(40));
  }
  platform.script_storage("PUT", "/objects/*", std::move(slow));
  const fs::path shoot = root / "watching" / "shoot";
  fs::create_directories(shoot);
  std::vector<std::string> paths;
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "DSC_%04d.JPG", i + 1);
    std::string bytes = qv::test::fake::render_photo(20000 + std::uint32_t(i), 640, 480);
    bytes.resize(std::size_t{2} << 20, '\0');  // a camera-sized file; only its first bytes are a picture
    std::ofstream(shoot / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    paths.push_back((shoot / name).string());
  }
  const json queued = app.run(
      "return await window.__QVX_BRIDGE__.invoke('import_paths', args).then((r) => r.queued, (e) => String(e));",
      {{"paths", paths}, {"eventId", event_id}, {"eventName", event_name}, {"albumId", nullptr}});
  if (queued != json(files)) throw std::runtime_error("import_paths: " + queued.dump());
  const std::string uploading =
      "return (await window.__QVX_BRIDGE__.invoke('upload_queue')).filter((j) => j.state === 'uploading').length;";
  for (const char* screen : {"Upload", "Dashboard", "event page"}) {
    show(screen);
    std::this_thread::sleep_for(kSettle);
    const json running = app.run(uploading);
    sample(std::string("16 uploads, ") + screen + ":");
    std::printf("  (%s uploads running before the span, %s after)\n", running.dump().c_str(),
                app.run(uploading).dump().c_str());
  }
  platform.clear_scripts();
}

Run one_round(const std::string& binary, const fs::path& root, qv::test::FakePlatform& platform,
              const qv::test::FakeAccount& demo, std::chrono::seconds span) {
  fs::remove_all(root);
  Desktop desktop(root);
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const auto env = desktop.env(platform.origin(), platform.base_url());
  Keyring keyring(env, root / "keyring.log");
  Run out;
  const fs::path log = root / "app.log";
  auto start = [&](const char* what) {
    fs::remove(log);
    auto app = std::make_unique<Child>(std::vector<std::string>{binary}, env, log);
    // The page asks for it at its first render, whichever screen that is.
    if (!wait_until([&] { return log_has(log, "google_desktop_available"); }, std::chrono::seconds(90)))
      throw std::runtime_error(std::string("the page did not come up for the ") + what + " (log: " + log.string() + ")");
    return app;
  };
  if (env_on("QV_BENCH_SHOOT_ONLY")) {
    if (have_program("WebKitWebDriver")) watching(binary, root, platform, demo, span, out);
    return out;
  }
  {
    const auto listed = platform.count("GET", "/events/my");
    auto app = start("sign-in screen");
    std::this_thread::sleep_for(kSettle);
    if (platform.count("GET", "/events/my") != listed) throw std::runtime_error("signed in where nobody was");
    out.sign_in = measure(app->pid(), span);
  }
  if (!keyring.up()) return out;
  {
    auto quiet = env;
    for (auto& e : quiet)  // errors only: the host's log goes to this program's output
      if (e.rfind("QUORVANE_LOG=", 0) == 0) e = "QUORVANE_LOG=";
    qv::test::HostProcess host(root / "host-data", quiet);
    const auto reply = host.call("login_email", {{"email", demo.email}, {"password", demo.password}});
    if (!reply.value("ok", false)) throw std::runtime_error("the host's sign-in failed: " + reply.dump());
  }
  {
    const auto listed = platform.count("GET", "/events/my");
    auto app = start("Dashboard");
    if (!wait_until([&] { return platform.count("GET", "/events/my") > listed; }, std::chrono::seconds(60)))
      throw std::runtime_error("the stored session did not open the Dashboard (log: " + log.string() + ")");
    std::this_thread::sleep_for(kSettle);
    out.dashboard = measure(app->pid(), span);
    out.signed_in = true;
  }
  if (have_program("WebKitWebDriver")) watching(binary, root, platform, demo, span, out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<std::string> builds;
  for (int i = 3; i < argc; ++i) builds.push_back(fs::absolute(argv[i]).string());
  if (builds.empty()) builds.push_back(app_binary());
  if (seconds <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: qv_bench_idle [SECONDS] [ROUNDS] [APPLICATION...]\n");
    return 2;
  }
  for (const char* tool : {"Xvfb", "dbus-daemon"})
    if (!have_program(tool)) {
      std::fprintf(stderr, "%s is not installed\n", tool);
      return 1;
    }
  if (!have_program("gnome-keyring-daemon") || !have_program("dbus-send"))
    std::fprintf(stderr, "no gnome-keyring-daemon or dbus-send: the Dashboard is not measured\n");
  if (!have_program("WebKitWebDriver"))
    std::fprintf(stderr, "no WebKitWebDriver: a watched folder is not measured\n");
  const fs::path root = fs::temp_directory_path() / ("qv-bench-idle-" + std::to_string(::getpid()));
  int rc = 0;
  try {
    qv::test::FakePlatform platform;
    const auto demo = platform.add_account(qv::test::fake::demo_account());
    qv::test::fake::seed_demo(platform, demo);
    for (int r = 1; r <= rounds; ++r)
      for (std::size_t b = 0; b < builds.size(); ++b) {
        const std::string name = builds.size() == 1 ? "" : "build " + std::to_string(b + 1);
        const Run run = one_round(builds[b], root, platform, demo, std::chrono::seconds(seconds));
        if (!env_on("QV_BENCH_SHOOT_ONLY")) print(name, "sign-in:", r, run.sign_in);
        if (run.signed_in) print(name, "Dashboard:", r, run.dashboard);
        for (const auto& [phase, use] : run.watched) print(name, phase.c_str(), r, use);
      }
    for (std::size_t b = 0; b < builds.size() && builds.size() > 1; ++b)
      std::printf("build %zu: %s\n", b + 1, builds[b].c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "idle bench failed: %s\n", e.what());
    rc = 1;
  }
  if (rc == 0) fs::remove_all(root);
  return rc;
}
