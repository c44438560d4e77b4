// The real application under Xvfb, driven through WebKitWebDriver: the page shows, commands and
// events cross the real bridge, the policy and the navigation lock hold, local video plays and
// seeks, the content web view has no bridge and stays on the platform origin, the web processes run
// without the engine's top tier while what the application opens does not inherit that, and the window
// comes back within its minimum size. Screenshots go to <build>/artifacts.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "config/config.h"
#include "shell/app_dialogs.h"

namespace qv::test::desktop {
namespace {

std::pair<int, int> png_size(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

// The platform web site as the content web view sees it, and a second origin it must not reach.
struct WebSite {
  http::Server elsewhere{[](const std::string&, const std::string&) { return http::Server::Answer{}; }};
  http::Server site{[this](const std::string&, const std::string& target) {
    http::Server::Answer a;
    if (target.rfind("/probe", 0) == 0) {
      a.body = R"(<!doctype html><title>probe</title><script>
const report = (k, v) => fetch('/report?' + k + '=' + encodeURIComponent(String(v)));
addEventListener('resize', () => report('resized', innerWidth + 'x' + innerHeight));
(async () => {
  await report('bridge', typeof window.__QVX_BRIDGE__);
  await report('handler', typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qvx));
  await report('desktop', window.__QUORVANE_DESKTOP__ === true);
  await new Promise((done) => { const i = new Image(); i.onload = i.onerror = done; i.src = 'qvxmedia://localhost/%2Fetc%2Fhostname'; });
  location.href = ')" + elsewhere.origin() + R"(/escape';
  setTimeout(() => report('size', innerWidth + 'x' + innerHeight).then(() => report('after', location.href)), 800);
})();
</script>)";
    } else {
      a.body = "<!doctype html><title>site</title><p>site</p>";
    }
    return a;
  }};
};

const char* kCall = R"(
const call = (cmd, a) => window.__QVX_BRIDGE__.invoke(cmd, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
)";

class DesktopTest : public DesktopFixture {
 protected:
  std::unique_ptr<Session> start(const std::string& origin, const std::string& log_name) {
    auto s = std::make_unique<Session>(*desktop_, origin, artifacts_dir() / log_name);
    EXPECT_TRUE(s->wait_for("document.title === 'Quorvane' && document.querySelector('.auth, .shell') !== null",
                            std::chrono::seconds(60)))
        << "the page did not show";
    return s;
  }
};

TEST_F(DesktopTest, FirstStartShowsThePageAndAnswersThroughTheBridge) {
  WebSite web;
  fs::remove(artifacts_dir() / "smoke-first-start.log");
  auto app = start(web.site.origin(), "smoke-first-start.log");

  const json shown = app->run(R"(
await document.fonts.ready;
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return [document.title, innerWidth, innerHeight, typeof window.__QVX_BRIDGE__, window.__QVX_BRIDGE__.webOrigin];)");
  EXPECT_EQ(shown, json::array({"Quorvane", 1280, 840, "object", web.site.origin()}));

  const std::string png = app->screenshot_png();
  std::ofstream(artifacts_dir() / "smoke-first-start.png", std::ios::binary) << png;
  EXPECT_EQ(png_size(png), std::make_pair(1280, 840));

  // Commands with one reply each, plug-in operations held to their grants.
  const json replies = app->run(std::string(kCall) + R"(
return [
  await call('drag_preview_icon'),
  await call('Drag_preview_icon'),
  await call('plugin:fs|read_file', { path: '/etc/hostname' }),
  await call('plugin:opener|open_url', { url: 'file:///etc/hostname' }),
  await call('plugin:updater|check'),
  await call('content_navigate', { path: ':99999/account' }),
];)");
  ASSERT_EQ(replies.size(), 6u) << replies.dump();
  ASSERT_TRUE(replies[0]["ok"].get<bool>()) << replies[0].dump();
  const fs::path icon = replies[0]["v"].get<std::string>();
  EXPECT_EQ(icon, desktop_->data_dir() / "drag-preview.png");
  EXPECT_EQ(png_size(read_bytes(icon)), std::make_pair(128, 128));
  // The data folder, the catalog and the content view's cookie jar (the web session) are the
  // user's alone.
  const fs::path data = desktop_->data_dir();
  const std::pair<fs::path, unsigned> modes[] = {
      {data, 0700u}, {data / "catalog.sqlite", 0600u}, {data / "webdata" / "content" / "cookies.sqlite", 0600u}};
  for (const auto& [p, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 07777, mode) << p;
  }
  EXPECT_EQ(replies[1], json({{"ok", false}, {"e", "Command Drag_preview_icon not found"}}));
  EXPECT_EQ(replies[2], json({{"ok", false}, {"e", "plugin:fs|read_file not allowed"}}));
  EXPECT_FALSE(replies[3]["ok"].get<bool>());
  EXPECT_EQ(replies[4], json({{"ok", true}, {"v", nullptr}}));
  EXPECT_EQ(replies[5]["ok"], false);
  EXPECT_EQ(replies[5]["e"].get<std::string>().rfind("bad url " + web.site.origin() + ":99999/account: ", 0), 0u)
      << replies[5].dump();

  // An event from the core reaches a listener: an import scan reports its end.
  const fs::path shoot = root_ / "shoot";
  fs::create_directories(shoot);
  fs::copy_file(fs::path(QV_SOURCE_DIR) / "tests/fixtures/clip.mp4", shoot / "clip.mp4");
  std::ofstream(shoot / "frame.jpg") << "not really a jpeg";
  const json done = app->run(std::string(kCall) + R"(
const seen = new Promise((resolve) => window.__QVX_BRIDGE__.listen('import://done', (e) => resolve(e)));
const result = await call('import_paths', { paths: [args.shoot + '/frame.jpg'], eventId: 'ev1', eventName: 'Wedding' });
return [result.ok, await seen];)",
                             {{"shoot", shoot.string()}});
  EXPECT_EQ(done, json::parse(R"([true, {"event": "import://done", "payload": {"scanned": 1, "queued": 1, "failed": 0}}])"));

  // The policy and the navigation lock: no inline script, no connection or frame elsewhere, no
  // navigation away from the page.
  const json locked = app->run(R"(
const s = document.createElement('script');
s.textContent = 'window.__inline = 1';
document.head.appendChild(s);
const f = document.createElement('iframe');
f.src = args.site + '/framed';
document.body.appendChild(f);
const fetched = await fetch(args.site + '/fetched').then(() => 'fetched', () => 'blocked');
location.href = args.site + '/away';
await new Promise((r) => setTimeout(r, 700));
return [window.__inline === undefined, fetched, location.href];)",
                               {{"site", web.site.origin()}});
  EXPECT_EQ(locked, json::array({true, "blocked", "app://localhost/index.html"}));
  EXPECT_FALSE(web.site.saw("/framed"));
  EXPECT_FALSE(web.site.saw("/fetched"));
  EXPECT_FALSE(web.site.saw("/away"));

  // Local video: staged, then played and sought through the media route the page is given.
  const json video = app->run(std::string(kCall) + R"(
const staged = await call('stage_paths', { paths: [args.clip] });
if (!staged.ok) return staged;
const added = await call('staged_add', { eventId: 'ev1', eventName: 'Wedding', files: staged.v });
if (!added.ok) return added;
const load = (src) => new Promise((resolve) => {
  const v = document.createElement('video');
  v.muted = true;
  v.preload = 'auto';
  v.onloadedmetadata = () => resolve(v);
  v.onerror = () => resolve('error ' + (v.error && v.error.code));
  setTimeout(() => resolve('timeout'), 40000);
  v.src = src;
  document.body.appendChild(v);
});
const base = window.__QVX_BRIDGE__.mediaBase;
const v = await load(base + encodeURIComponent(args.clip));
if (typeof v === 'string') return v;
const duration = Math.round(v.duration * 10) / 10;
v.currentTime = 2.5;
const sought = await new Promise((resolve) => { v.onseeked = () => resolve(v.currentTime); setTimeout(() => resolve('timeout'), 40000); });
const refused = await load(base + encodeURIComponent(args.elsewhere));
return { duration, sought, width: v.videoWidth, refused };)",
                              {{"clip", (shoot / "clip.mp4").string()}, {"elsewhere", (root_ / "not-staged.mp4").string()}});
  ASSERT_TRUE(video.is_object()) << video.dump();
  EXPECT_EQ(video.value("duration", 0.0), 4.0) << video.dump();
  EXPECT_NEAR(video.value("sought", 0.0), 2.5, 0.11) << video.dump();
  EXPECT_EQ(video.value("width", 0), 160) << video.dump();
  EXPECT_EQ(video.value("refused", ""), "error 4") << video.dump();

  // The content web view: its start page was asked for; a page shown in it has no bridge, knows
  // it runs in the application, and cannot leave the platform origin.
  EXPECT_TRUE(web.site.saw("/account"));
  const json shown_content = app->run(std::string(kCall) + "return await call('content_navigate', { path: '/probe', top: 48 });");
  EXPECT_EQ(shown_content, json({{"ok", true}, {"v", nullptr}}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!web.site.saw("/report?after=") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(web.site.saw("/report?bridge=undefined"));
  EXPECT_TRUE(web.site.saw("/report?handler=undefined"));
  EXPECT_TRUE(web.site.saw("/report?desktop=true"));
  EXPECT_TRUE(web.site.saw("/report?after=" + http::percent_encode(web.site.origin() + "/probe")));
  EXPECT_TRUE(web.site.saw("/report?size=1280x792")) << "shown below a 48-pixel strip, no bottom margin";
  EXPECT_NE(read_bytes(artifacts_dir() / "smoke-first-start.log").find("qvxmedia: refused request from webview 'content'"),
            std::string::npos);
  EXPECT_TRUE(web.elsewhere.targets().empty());

  // A resize refits the shown view with its margins; shown again after a hidden resize, it fits
  // the window as it is then, less the Google strip.
  auto wait_report = [&](const std::string& target) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!web.site.saw(target) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return web.site.saw(target);
  };
  app->set_window_size(1100, 700);
  EXPECT_TRUE(wait_report("/report?resized=1100x652"));
  EXPECT_EQ(app->run(std::string(kCall) + "return await call('content_hide');"), json({{"ok", true}, {"v", nullptr}}));
  app->set_window_size(1200, 800);
  EXPECT_TRUE(app->wait_for("innerWidth === 1200 && innerHeight === 800"));
  EXPECT_EQ(app->run(std::string(kCall) + "return await call('content_show');"), json({{"ok", true}, {"v", nullptr}}));
  EXPECT_TRUE(wait_report("/report?resized=1200x724"));

  // The window's state follows its last size.
  const auto state_file = desktop_->config_dir() / "window-state.json";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  json state;
  while (std::chrono::steady_clock::now() < end) {
    state = json::parse(read_bytes(state_file), nullptr, false);
    if (state.is_object() && state.value("width", 0) == 1200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(state.value("width", 0), 1200) << state.dump();
  EXPECT_EQ(state.value("height", 0), 800) << state.dump();

  // Settled on the window, the shown view still follows the next resize.
  app->set_window_size(1000, 700);
  EXPECT_TRUE(wait_report("/report?resized=1000x624"));
}

TEST_F(DesktopTest, FilesComeInByDropOrDialogAndGoOutByDrag) {
  WebSite web;
  fs::remove(artifacts_dir() / "smoke-drop.log");
  auto app = start(web.site.origin(), "smoke-drop.log");
  app->run(R"(
window.__drops = [];
window.__htmlDrops = 0;
document.addEventListener('drop', () => window.__htmlDrops++, true);
await window.__QVX_BRIDGE__.listen('qvx://drag-drop', (e) => window.__drops.push(e.payload));)");

  const fs::path a = root_ / "Card 1" / "IMG 0001.JPG";
  const fs::path b = root_ / "Card 1" / "clip#2.mp4";
  fs::create_directories(a.parent_path());
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  // The window sits at the screen's origin; the source stands to its right.
  Child source({hand_tool(), "1320", "20", "640", "420", a.string(), b.string()},
               desktop_->env(web.site.origin()), root_ / "drag-source.log");
  EXPECT_EQ(source.wait_exit(std::chrono::seconds(30)), 0) << read_bytes(root_ / "drag-source.log");
  ASSERT_TRUE(app->wait_for("window.__drops.some((d) => d.type === 'drop')", std::chrono::seconds(10)))
      << app->run("return window.__drops;").dump();

  const json drops = app->run("return [window.__drops, window.__htmlDrops, location.href];");
  const json& events = drops[0];
  EXPECT_EQ(events.front()["type"], "enter") << events.dump();
  const json& last = events.back();
  EXPECT_EQ(last["type"], "drop") << events.dump();
  EXPECT_EQ(last["paths"], json::array({a.string(), b.string()}));
  EXPECT_NEAR(last["position"]["x"].get<double>(), 640, 2);
  EXPECT_NEAR(last["position"]["y"].get<double>(), 420, 2);
  for (const auto& e : events) EXPECT_NE(e["type"], "leave") << "a drop is not also a leave: " << events.dump();
  EXPECT_EQ(drops[1], 0) << "no HTML drop";
  EXPECT_EQ(drops[2], "app://localhost/index.html");

  // Dragged out: a press in the page starts the drag of the originals; a file manager's window
  // receives them as file URIs.
  app->run(std::string(kCall) + R"(
window.__dragOut = null;
document.addEventListener('mousedown', async () => {
  window.__dragOut = await call('plugin:drag|start_drag', { item: args.paths, image: args.paths[0], options: { mode: 'copy' } });
}, { once: true });)",
           {{"paths", {a.string(), b.string()}}});
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const fs::path go = root_ / "drag-begun";
  Child target({hand_tool(), "--target", "1320", "20", "640", "420", go.string()},
               desktop_->env(web.site.origin()), root_ / "drag-target.log", out[1]);
  ::close(out[1]);
  // The pointer moves on only once the page's press has started the drag.
  EXPECT_TRUE(app->wait_for("window.__dragOut !== null", std::chrono::seconds(20)));
  std::ofstream(go).close();
  const std::string first = read_line(out[0], std::chrono::seconds(30));
  const std::string second = read_line(out[0], std::chrono::seconds(5));
  ::close(out[0]);
  EXPECT_EQ(target.wait_exit(std::chrono::seconds(10)), 0) << read_bytes(root_ / "drag-target.log");
  EXPECT_EQ(app->run("return window.__dragOut;"), json({{"ok", true}, {"v", nullptr}}));
  auto file_uri = [](std::string path) {
    for (std::size_t at; (at = path.find(' ')) != std::string::npos;) path.replace(at, 1, "%20");
    for (std::size_t at; (at = path.find('#')) != std::string::npos;) path.replace(at, 1, "%23");
    return "file://" + path;
  };
  EXPECT_EQ(first, file_uri(a.string()));
  EXPECT_EQ(second, file_uri(b.string()));

  // The open dialog answers the picked files, and none when it is cancelled.
  const fs::path pick = fs::temp_directory_path() / ("qv-pick-" + std::to_string(::getpid()));
  fs::create_directories(pick);
  std::ofstream(pick / "one.jpg") << "1";
  auto pick_with = [&](const std::string& typed, bool directory, const json& filters = json::array(),
                       const std::string& shot = "smoke-dialog") {
    app->run(std::string(kCall) + R"(
window.__picked = undefined;
call('plugin:dialog|open', { options: { directory: args.directory, multiple: true, defaultPath: args.folder,
                                        filters: args.filters } })
  .then((r) => { window.__picked = r; });)",
             {{"directory", directory}, {"folder", pick.string()}, {"filters", filters}});
    answer_file_dialog(desktop_->env(web.site.origin()), root_, typed, shot);
    app->wait_for("window.__picked !== undefined", std::chrono::seconds(10));
    return app->run("return window.__picked === undefined ? 'no answer' : window.__picked;");
  };
  fs::create_directories(pick / "shoot");
  EXPECT_EQ(pick_with("one.jpg", false), json({{"ok", true}, {"v", {(pick / "one.jpg").string()}}}));
  EXPECT_EQ(pick_with("shoot", true), json({{"ok", true}, {"v", {(pick / "shoot").string()}}}));
  EXPECT_EQ(pick_with("", false), json({{"ok", true}, {"v", nullptr}}));
  // With filters the dialog offers them (the shot shows "Images" chosen) and still answers the pick.
  std::ofstream(pick / "notes.txt") << "n";
  const json images = json::array({{{"name", "Images"}, {"extensions", {"jpg", "PNG"}}}});
  EXPECT_EQ(pick_with("one.jpg", false, images, "smoke-dialog-filters"),
            json({{"ok", true}, {"v", {(pick / "one.jpg").string()}}}));
  fs::remove_all(pick);
}

// The environment of each process whose own says it runs on this desktop, by its program's name.
std::vector<std::pair<std::string, std::string>> environments_on(const fs::path& runtime) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string mark = "XDG_RUNTIME_DIR=" + runtime.string();
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string env = read_bytes(e.path() / "environ");
    std::string name = read_bytes(e.path() / "comm");
    if (env.find(mark + '\0') == std::string::npos) continue;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    out.emplace_back(name, env);
  }
  return out;
}

TEST_F(DesktopTest, WebProcessesRunWithoutTheTopJitTierAndWhatTheAppOpensKeepsItsOwnSettings) {
  WebSite web;
  // A mail program of the desktop that writes down the environment it was started with.
  const fs::path noted = desktop_->root() / "mailer-env";
  fs::create_directories(desktop_->root() / "data" / "applications");
  std::ofstream(desktop_->root() / "data" / "applications" / "qv-test-mailer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Mailer\nMimeType=x-scheme-handler/mailto;\n"
      << "Exec=sh -c 'env > \"$0.part\" && mv \"$0.part\" \"$0\"' " << noted.string() << " %u\n";
  fs::create_directories(desktop_->root() / "config");
  std::ofstream(desktop_->root() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=qv-test-mailer.desktop\n";
  auto app = start(web.site.origin(), "smoke-jit-tier.log");

  const auto processes = environments_on(desktop_->root() / "runtime");
  int web_processes = 0;
  for (const auto& [name, env] : processes) {
    if (name.rfind("WebKitWebProces", 0) != 0) continue;
    ++web_processes;
    EXPECT_NE(env.find(std::string("JSC_useFTLJIT=false") + '\0'), std::string::npos) << name;
  }
  EXPECT_GE(web_processes, 1);

  const json opened = app->run(std::string(kCall) + "return await call('plugin:opener|open_url', { url: 'mailto:crew@example.test' });");
  ASSERT_TRUE(opened.value("ok", false)) << opened.dump();
  for (int i = 0; i < 600 && !fs::exists(noted); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string env = read_bytes(noted);
  ASSERT_NE(env.find("XDG_RUNTIME_DIR="), std::string::npos) << "the mail program did not start";
  EXPECT_EQ(env.find("JSC_useFTLJIT"), std::string::npos) << env;
}

TEST_F(DesktopTest, RestartKeepsTheMinimumSizeAndASecondStartDoesNotRunTwice) {
  WebSite web;
  fs::create_directories(desktop_->config_dir());
  std::ofstream(desktop_->config_dir() / "window-state.json") << R"({"width": 500, "height": 300, "x": 10, "y": 10})";
  fs::remove(artifacts_dir() / "smoke-restart.log");
  // A restart starts the installed program: here, this build.
  ::setenv("QUORVANE_UPDATE_PROGRAM", app_binary().c_str(), 1);
  auto app = start(web.site.origin(), "smoke-restart.log");
  EXPECT_EQ(app->run("return [innerWidth, innerHeight];"), json::array({960, 640}));

  // A second start on the same bus hands over to the first and ends; without the bus the data
  // folder's lock stops it with a message.
  const auto env = desktop_->env(web.site.origin());
  {
    Child second({app_binary()}, env, root_ / "second.log");
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(60)), 0);
  }
  {
    auto no_bus = env;
    for (auto& e : no_bus)
      if (e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) e = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string();
    Child third({app_binary()}, no_bus, root_ / "third.log");
    ASSERT_NO_FATAL_FAILURE(answer_startup_failure(no_bus, root_, third, "smoke-already-running"));
    EXPECT_NE(read_bytes(root_ / "third.log").find("Quorvane is already running with this data folder."),
              std::string::npos)
        << read_bytes(root_ / "third.log");
  }
  EXPECT_EQ(app->run("return document.title;"), "Quorvane") << "the first instance is still serving its page";

  // The page may restart the process: the installed program starts as a new process, waits for
  // this one to end, takes the application's name and the data folder's lock and sets up anew.
  try {
    app->run(std::string(kCall) + "call('plugin:process|restart'); return null;");
  } catch (const std::exception&) {
    // The script's page may be gone before WebDriver hears back.
  }
  const auto log = artifacts_dir() / "smoke-restart.log";
  auto count = [&](const std::string& text) {
    const std::string all = read_bytes(log);
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  // A hang guard, not a budget: at a load of 40 the new process took 11 s to reach its first log
  // line and needs about as long again to show its page.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (count("shell webview: app") < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count(std::string("quorvane-desktop ") + qv::config::kVersion + " starting"), 2u) << read_bytes(log);
  EXPECT_EQ(count("shell webview: app"), 2u) << read_bytes(log);
  EXPECT_EQ(count("could not start"), 0u) << read_bytes(log);

  // A catalog that cannot be opened, or is damaged, ends the start with the database error, told
  // in a dialog of its own: what failed, the file, and what to do.
  const std::pair<const char*, std::function<void(const fs::path&)>> broken_catalogs[] = {
      {"folder", [](const fs::path& c) { fs::create_directories(c); }},
      {"damaged", [](const fs::path& c) { std::ofstream(c, std::ios::binary) << std::string(8192, 'x'); }},
  };
  for (const auto& [name, make] : broken_catalogs) {
    SCOPED_TRACE(name);
    const fs::path data_home = root_ / (std::string("broken-") + name);
    auto broken = env;
    for (auto& e : broken) {
      if (e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) e = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string();
      if (e.rfind("XDG_DATA_HOME=", 0) == 0) e = "XDG_DATA_HOME=" + data_home.string();
    }
    const fs::path catalog = data_home / "app.quorvane.desktop" / "catalog.sqlite";
    fs::create_directories(catalog.parent_path());
    make(catalog);
    const fs::path failed_log = root_ / (std::string("broken-") + name + ".log");
    Child fourth({app_binary()}, broken, failed_log);
    ASSERT_NO_FATAL_FAILURE(answer_startup_failure(broken, root_, fourth, std::string("smoke-broken-catalog-") + name));
    const std::string said = read_bytes(failed_log);
    EXPECT_NE(said.find("Quorvane could not start: database error: "), std::string::npos) << said;
    EXPECT_NE(said.find("start-up failure shown: Quorvane couldn’t start: "), std::string::npos) << said;
    EXPECT_NE(said.find(catalog.string()), std::string::npos) << said;
    if (std::string(name) == "damaged") {
      EXPECT_NE(said.find("is damaged and can’t be read"), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace qv::test::desktop
