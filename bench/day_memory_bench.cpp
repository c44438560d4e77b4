// The memory of the real application over a photographer's day, under Xvfb (software rendering),
// driven through WebKitWebDriver against the fake platform's demo studio with one large event
// added: signed in on the Dashboard, the large event's gallery scrolled from top to bottom, the
// viewer stepped across many of its photos, the other screens visited (Camera Connect among them),
// then left alone. After each step the proportional set size (PSS, from smaps_rollup) of every
// process of the application is printed: the application, the page's web process, the content
// view's web process and the network process. PSS shares what the processes map together (the
// web engine's libraries) fairly among them, so the sum is what the application costs the machine.
// At the top of the large gallery it is also scrolled a step a frame for 3 s, and the frames the page
// drew a second are printed, for trackpad steps and for a fling: memory saved must not cost the
// gallery its speed. With UPLOADS the day begins with that many photos uploaded into the large
// event from the Upload screen, as after a long shoot. QV_BENCH_WINDOW=WIDTHxHEIGHT sizes the window
// first (the default is the application's own, 1280 × 840).
// Usage: qv_bench_day_memory [PHOTOS] [VIEWER_STEPS] [SETTLE_SECONDS] [UPLOADS] [APPLICATION]
//   (default 600 photos of 1200 × 800 in the large event, their previews 480 px, 200 steps, 30 s,
//   no uploads, the application of this build)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fake_platform/demo.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/library.h"
#include "fake_platform/pictures.h"
#include "fake_platform/routes_account.h"
#include "proc_stats.h"
#include "shell/desktop_session.h"

namespace {

using namespace qv::test::desktop;
using Clock = std::chrono::steady_clock;
constexpr const char* kLargeEvent = "Conference day";

// Kibibytes of PSS of one process; 0 once it is gone.
double pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4));
  return 0;
}

using Memory = qv::bench::ByRole;  // MiB

Memory measure(pid_t app) {
  return qv::bench::by_role(app, qv::bench::tree_cpu(app), [](const qv::bench::ProcCpu& p) { return pss_kib(p.pid) / 1024.0; });
}

void print(const char* step, const Memory& m) {
  std::printf("%-34s total %7.1f MiB: application %6.1f, page's web process %6.1f, content view's %6.1f, "
              "network %5.1f (load %.1f)\n",
              step, m.total(), m.app, m.page, m.content, m.network, qv::bench::load_average());
  std::fflush(stdout);
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void click_text(Session& app, const std::string& selector, const std::string& text) {
  const json found = app.run(R"(
const el = [...document.querySelectorAll(args.selector)].find((e) => e.textContent.trim() === args.text);
if (!el) return false;
el.setAttribute('data-bench', 'target');
return true;)",
                             {{"selector", selector}, {"text", text}});
  require(found == json(true), "nothing to click: " + selector + " " + text);
  app.click("[data-bench=target]");
  app.run("document.querySelector('[data-bench=target]')?.removeAttribute('data-bench');");
}

void open_screen(Session& app, const std::string& label) {
  const json found = app.run(R"(
const entry = [...document.querySelectorAll('nav[aria-label=Primary] button')].find((b) => b.querySelector('.sb-label')?.textContent === args.label);
if (!entry) return false;
entry.setAttribute('data-bench', 'target');
return true;)",
                             {{"label", label}});
  require(found == json(true), "no sidebar entry " + label);
  app.click("[data-bench=target]");
  app.run("document.querySelector('[data-bench=target]')?.removeAttribute('data-bench');");
}

// Every picture the page shows now has arrived (or failed), two frames painted after.
void pictures_settled(Session& app) {
  // Only those in view: a lazy picture out of view is never fetched, so never complete.
  app.wait_for("[...document.images].every((i) => { const r = i.getBoundingClientRect(); "
               "return i.complete || r.bottom < 0 || r.top > innerHeight || r.width === 0; })",
               std::chrono::seconds(30));
  app.run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
}

void add_large_event(qv::test::FakePlatform& platform, const qv::test::FakeAccount& demo, int photos) {
  using namespace qv::test::fake;
  const std::string id = "ev-conference";
  add_event(platform, demo.user_id, {{"event_id", id}, {"name", kLargeEvent}, {"event_date", "2026-11-14"}, {"can_upload", true}});
  for (int i = 0; i < photos; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "CONF_%04d.JPG", i + 1);
    FakeMedia m;
    m.event_id = id;
    m.filename = name;
    m.media_type = "photo";
    m.created_at = minutes_ago(600 - i / 2);
    m.width = 1200;
    m.height = 800;
    const auto [bytes, thumbnail] = render_photo_and_thumbnail(7000 + i, 1200, 800, 480);
    add_ready_media(platform, m, bytes, data_url("image/jpeg", thumbnail));
  }
}

// Sets `sc` to the element that scrolls the gallery's tiles.
const std::string kFindGalleryScroller = R"(
const tile = document.querySelector('.mtile');
let sc = tile.parentElement;
while (sc && !['auto', 'scroll', 'overlay'].includes(getComputedStyle(sc).overflowY)) sc = sc.parentElement;
sc = sc || document.scrollingElement;
)";

// The gallery scrolled `step` px a frame for 3 s, down from the top and back: a trackpad's small
// steps or a fling's large ones. How many frames the page drew a second and its slowest tenth, the
// pictures not awaited.
void scroll_frames(Session& app, int step, const char* as) {
  const json f = app.run(kFindGalleryScroller + R"(
const gaps = [];
let last = performance.now();
const end = last + 3000;
let dir = 1;
await new Promise((done) => {
  const step = (t) => {
    gaps.push(t - last);
    last = t;
    if (sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 1) dir = -1;
    else if (sc.scrollTop <= 0) dir = 1;
    sc.scrollTop += dir * args.step;
    if (t < end) requestAnimationFrame(step); else done();
  };
  requestAnimationFrame(step);
});
sc.scrollTop = 0;
gaps.shift();
gaps.sort((a, b) => a - b);
return [gaps.length / 3, gaps[Math.floor(gaps.length * 0.9)], gaps.filter((g) => g > 50).length, gaps.length,
        `${innerWidth} × ${innerHeight}`];)",
                         {{"step", step}});
  std::printf("  (gallery scrolled %s, %d px a frame: %.0f frames a second, slowest tenth %.0f ms and more, "
              "%d of %d frames over 50 ms; page %s)\n",
              as, step, f.at(0).get<double>(), f.at(1).get<double>(), f.at(2).get<int>(), f.at(3).get<int>(),
              f.at(4).get<std::string>().c_str());
}

// `count` photos of their own uploaded into the large event from the Upload screen, until the
// queue has none left to send.
void upload_shoot(Session& app, qv::test::FakePlatform& platform, const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "SHOOT_%04d.JPG", i + 1);
    const auto bytes = qv::test::fake::render_photo(30000 + std::uint32_t(i), 800, 533);
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    paths.push_back((folder / name).string());
  }
  open_screen(app, "Upload");
  const std::size_t before = platform.objects().size();
  const json queued = app.run(
      "return await window.__QVX_BRIDGE__.invoke('import_paths', args).then((r) => r.queued, (e) => String(e));",
      {{"paths", paths}, {"eventId", "ev-conference"}, {"eventName", kLargeEvent}, {"albumId", nullptr}});
  require(queued == json(count), "import_paths: " + queued.dump());
  const auto t0 = Clock::now();
  const std::string left = "return (await window.__QVX_BRIDGE__.invoke('upload_queue')).filter((j) => "
                           "j.state === 'pending' || j.state === 'uploading').length;";
  while (app.run(left) != json(0)) {
    require(Clock::now() - t0 < std::chrono::minutes(30), "the uploads did not finish");
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  std::printf("  (%d photos uploaded in %.0f s, %zu stored)\n", count,
              std::chrono::duration<double>(Clock::now() - t0).count(), platform.objects().size() - before);
}

void day(Session& app, const std::function<pid_t()>& app_pid, int steps, int settle, qv::test::FakePlatform& platform,
         const fs::path& root, int uploads) {
  if (const char* size = std::getenv("QV_BENCH_WINDOW")) {
    int w = 0, h = 0;
    require(std::sscanf(size, "%dx%d", &w, &h) == 2 && w > 0 && h > 0, "QV_BENCH_WINDOW is not WIDTHxHEIGHT");
    app.set_window_size(w, h);
  }
  require(app.wait_for("document.querySelector('.auth h1') !== null", std::chrono::seconds(90)), "no sign-in screen");
  app.click(".auth-methods .seg:nth-child(2)");
  require(app.wait_for("document.activeElement && document.activeElement.type === 'email'"), "no e-mail form");
  app.type("input[type=email]", "demo@quorvane.test");
  app.type("input[autocomplete=current-password]", "demo-password");
  app.click("button[type=submit]");
  require(app.wait_for("document.querySelector('nav[aria-label=Primary]') !== null", std::chrono::seconds(60)),
          "the signed-in frame did not show");
  pictures_settled(app);
  const pid_t pid = app_pid();
  std::printf("the application's process: %d\n", int(pid));
  print("signed in, Dashboard", measure(pid));
  if (uploads > 0) {
    upload_shoot(app, platform, root / "shoot", uploads);
    print(("after " + std::to_string(uploads) + " uploads, Upload").c_str(), measure(pid));
  }

  open_screen(app, "Events");
  require(app.wait_for("[...document.querySelectorAll('.evc-name')].some((n) => n.textContent === " +
                       json(kLargeEvent).dump() + ")", std::chrono::seconds(30)), "no large event");
  click_text(app, ".evc-name", kLargeEvent);
  require(app.wait_for("document.querySelectorAll('.mtile').length > 0", std::chrono::seconds(60)), "no gallery");
  pictures_settled(app);
  print("large event's gallery, top", measure(pid));
  scroll_frames(app, 24, "in trackpad steps");
  scroll_frames(app, 300, "in a fling");

  // Down the gallery a screen at a time, as a wheel does, letting each band's pictures arrive.
  for (int i = 0; i < 400; ++i) {
    const json moved = app.run(kFindGalleryScroller + R"(
const before = sc.scrollTop;
sc.scrollTop += sc.clientHeight * 0.9;
await new Promise((r) => setTimeout(r, 120));
return sc.scrollTop !== before;)");
    pictures_settled(app);
    if (moved != json(true)) break;
  }
  print("gallery scrolled to the end", measure(pid));
  std::printf("  (tiles in the page: %s, pictures: %s)\n",
              app.run("return document.querySelectorAll('.mtile').length;").dump().c_str(),
              app.run("return document.images.length;").dump().c_str());

  app.run("const sc = document.scrollingElement; document.querySelectorAll('*').forEach((e) => { if (e.scrollTop) e.scrollTop = 0; }); sc.scrollTop = 0;");
  require(app.wait_for("document.querySelector('.mtile .mtile-open') !== null"), "no tile to open");
  app.run("document.querySelector('.mtile .mtile-open').click();");
  require(app.wait_for("document.querySelector('.lb') !== null", std::chrono::seconds(30)), "the viewer did not open");
  for (int i = 0; i < steps; ++i) {
    app.wait_for("document.querySelector('.lb-img')?.complete !== false", std::chrono::seconds(30));
    app.run("document.querySelector('.lb').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));");
    if (i % 50 == 49) print(("viewer, " + std::to_string(i + 1) + " photos").c_str(), measure(pid));
  }
  app.run("document.querySelector('.lb').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));");
  require(app.wait_for("document.querySelector('.lb') === null"), "the viewer did not close");
  print("viewer closed", measure(pid));

  for (const char* screen : {"Camera Connect", "Dashboard", "Events", "Activity", "Storage", "Upload", "Dashboard"}) {
    open_screen(app, screen);
    app.run("await new Promise((r) => setTimeout(r, 1500));");
    pictures_settled(app);
    if (std::getenv("QV_BENCH_EACH_SCREEN")) print(screen, measure(pid));
  }
  print("other screens, back on the Dashboard", measure(pid));
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  print(("left alone " + std::to_string(settle) + " s").c_str(), measure(pid));
}

}  // namespace

int main(int argc, char** argv) {
  const int photos = argc > 1 ? std::atoi(argv[1]) : 600;
  const int steps = argc > 2 ? std::atoi(argv[2]) : 200;
  const int settle = argc > 3 ? std::atoi(argv[3]) : 30;
  const int uploads = argc > 4 ? std::atoi(argv[4]) : 0;
  const std::string binary = argc > 5 ? fs::absolute(argv[5]).string() : app_binary();
  if (photos <= 0 || steps <= 0 || settle < 0 || uploads < 0) {
    std::fprintf(stderr, "usage: qv_bench_day_memory [PHOTOS] [VIEWER_STEPS] [SETTLE_SECONDS] [UPLOADS] [APPLICATION]\n");
    return 2;
  }
  for (const char* tool : {"Xvfb", "dbus-daemon", "WebKitWebDriver"})
    if (!have_program(tool)) {
      std::fprintf(stderr, "%s is not installed\n", tool);
      return 1;
    }
  const fs::path root = fs::temp_directory_path() / ("qv-bench-day-" + std::to_string(::getpid()));
  int rc = 0;
  try {
    qv::test::FakePlatform platform;
    const auto demo = platform.add_account(qv::test::fake::demo_account());
    qv::test::fake::seed_demo(platform, demo);
    qv::test::fake::seed_demo_library(platform, demo);
    add_large_event(platform, demo, photos);
    fs::remove_all(root);
    Desktop desktop(root);
    Session app(desktop, platform.origin(), root / "driver.log", platform.base_url(), binary);
    day(app, [&] { return qv::bench::newest_process_of(binary); }, steps, settle, platform, root, uploads);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "day memory bench failed: %s\n", e.what());
    rc = 1;
  }
  if (rc == 0) fs::remove_all(root);
  return rc;
}
