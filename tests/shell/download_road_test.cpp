// Downloads that pages start in the real application: a page of the platform in the content web
// view saves a file only where the photographer says in the save dialog (by script with
// <a download>, or with an attachment answer), the dialog's suggested name has no folders or
// leading dots, a file that is there is replaced only once the dialog's own question is answered,
// a page no longer shown asks nothing, a page that downloads again and again asks once until the
// photographer cancels, and the main view starts no download at all. Nothing is written behind the photographer's back.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "shell/app_dialogs.h"

namespace qv::test::desktop {
namespace {

constexpr const char* kPayload = "#!/bin/sh\necho planted\n";

// The platform's web site, with pages that download.
struct Site {
  std::atomic<bool> go{false};  // the page of /later downloads once this is set
  http::Server server{[this](const std::string&, const std::string& target) {
    http::Server::Answer a;
    if (target == "/later") {
      a.body = R"(<!doctype html><title>later</title><body><script>
const wait = async () => {
  if ((await fetch('/go').then((r) => r.text())) !== 'go') return setTimeout(wait, 100);
  const a = document.createElement('a');
  a.href = '/payload';
  a.download = 'hidden.txt';
  document.body.appendChild(a);
  a.click();
};
wait();
</script>)";
    } else if (target == "/go") {
      a.content_type = "text/plain";
      a.body = go ? "go" : "wait";
    } else if (target == "/by-script") {
      a.body = R"(<!doctype html><title>by script</title><body><script>
const a = document.createElement('a');
a.href = '/payload';
a.download = 'evil.desktop';
document.body.appendChild(a);
a.click();
</script>)";
    } else if (target == "/repeat") {
      a.body = R"(<!doctype html><title>repeat</title><body><script>
setInterval(() => {
  const a = document.createElement('a');
  a.href = '/payload';
  a.download = 'again.txt';
  document.body.appendChild(a);
  a.click();
  a.remove();
}, 300);
</script>)";
    } else if (target == "/payload") {
      a.content_type = "text/plain";
      a.body = kPayload;
    } else if (target == "/attachment/dotted" || target == "/attachment/thesis") {
      a.content_type = "application/octet-stream";
      a.headers = std::string("Content-Disposition: attachment; filename=\"") +
                  (target == "/attachment/dotted" ? "../../.run-me.sh" : "thesis.txt") + "\"\r\n";
      a.body = kPayload;
    } else {
      a.body = "<!doctype html><title>site</title><p>site</p>";
    }
    return a;
  }};
};

// Every file under `root` whose name is one of `names`.
std::vector<fs::path> files_named(const fs::path& root, const std::vector<std::string>& names) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    for (const auto& n : names)
      if (it->path().filename() == n) out.push_back(it->path());
  return out;
}

class DownloadRoadTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    if (IsSkipped()) return;
    downloads_ = root_ / "home" / "Downloads";
    fs::create_directories(downloads_);
    fs::create_directories(root_ / "config");
    // Where WebKit saves unasked, and where the save dialog opens.
    std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    std::ofstream(downloads_ / "thesis.txt") << "my thesis";
    env_ = desktop_->env(site_.server.origin());
  }

  json call(Session& app, const std::string& cmd, const json& args) {
    return app.run("return await window.__QVX_BRIDGE__.invoke(args.cmd, args.args).then((v) => ({ ok: true, v }), "
                   "(e) => ({ ok: false, e: String(e) }));",
                   {{"cmd", cmd}, {"args", args}});
  }

  // The save dialog that comes up over the window.
  XWindow save_dialog() {
    const auto up = await_windows([&] { return windows_for_main(env_, root_); }, 1);
    if (!up) throw std::runtime_error("no save dialog came up");
    EXPECT_EQ(up->front().title, "Save file");
    return up->front();
  }
  // The window that stands for `dialog` (its own question), once there is one.
  XWindow question_of(const XWindow& dialog) {
    const auto up = await_windows(
        [&] {
          auto all = desktop_windows(env_, root_);
          std::erase_if(all, [&](const XWindow& w) { return w.transient_for != dialog.id; });
          return all;
        },
        1);
    if (!up) throw std::runtime_error("the dialog asked nothing");
    return up->front();
  }
  bool gone(const XWindow& w) {
    return await_windows(
               [&] {
                 auto all = desktop_windows(env_, root_);
                 std::erase_if(all, [&](const XWindow& x) { return x.id != w.id; });
                 return all;
               },
               0)
        .has_value();
  }
  // Waits until the log holds `text` `times` times.
  bool log_says(const fs::path& log, const std::string& text, std::size_t times = 1) {
    auto seen = [&] {
      const std::string all = read_bytes(log);
      std::size_t n = 0;
      for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
      return n;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen() < times) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  bool wait_saw(const std::string& target) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!site_.server.saw(target)) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  bool file_holds(const fs::path& p, const std::string& bytes) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_bytes(p) != bytes) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  Site site_;
  fs::path downloads_;
  std::vector<std::string> env_;
};

TEST_F(DownloadRoadTest, PagesSaveFilesOnlyThroughTheSaveDialog) {
  const fs::path log = fresh_log("road-download.log");
  Session app(*desktop_, site_.server.origin(), log);
  ASSERT_TRUE(app.wait_for("document.querySelector('.auth, .shell') !== null", std::chrono::seconds(60)));
  const std::vector<std::string> planted{"evil.desktop", "run-me.sh", ".run-me.sh", "main.html", "hidden.txt", "again.txt"};

  // The main view's own download is refused: no dialog, no file.
  app.run(R"(
const a = document.createElement('a');
a.href = '/index.html';
a.download = 'main.html';
document.body.appendChild(a);
a.click();)");
  EXPECT_TRUE(log_says(log, "main webview: refused a download"));
  EXPECT_TRUE(windows_for_main(env_, root_).empty());

  // A platform page clicks <a download> by script: the save dialog asks; cancelled, nothing is saved.
  EXPECT_EQ(call(app, "content_navigate", {{"path", "/by-script"}}), json({{"ok", true}, {"v", nullptr}}));
  const XWindow by_script = save_dialog();
  run_hand(env_, root_, {"--shot", (artifacts_dir() / "road-download-save-dialog.png").string()});
  press_key_in(env_, root_, by_script, "Escape");
  ASSERT_TRUE(gone(by_script));
  ASSERT_TRUE(log_says(log, "content webview: a download was cancelled in the save dialog"));

  // An attachment named with folders and a leading dot: the dialog offers the bare name, saved
  // where it opened.
  EXPECT_EQ(call(app, "content_navigate", {{"path", "/attachment/dotted"}}), json({{"ok", true}, {"v", nullptr}}));
  const XWindow dotted = save_dialog();
  press_key_in(env_, root_, dotted, "Return");
  ASSERT_TRUE(gone(dotted));
  EXPECT_TRUE(file_holds(downloads_ / "run-me.sh", kPayload));

  // An attachment of a name that is there: the dialog asks before replacing. Refused there, the
  // photographer's file stays; confirmed, it is replaced.
  EXPECT_EQ(call(app, "content_navigate", {{"path", "/attachment/thesis"}}), json({{"ok", true}, {"v", nullptr}}));
  XWindow thesis = save_dialog();
  press_key_in(env_, root_, thesis, "Return");
  const XWindow replace = question_of(thesis);
  press_key_in(env_, root_, replace, "Escape");
  ASSERT_TRUE(gone(replace));
  press_key_in(env_, root_, thesis, "Escape");
  ASSERT_TRUE(gone(thesis));
  ASSERT_TRUE(log_says(log, "content webview: a download was cancelled in the save dialog", 2));
  EXPECT_EQ(read_bytes(downloads_ / "thesis.txt"), "my thesis");

  EXPECT_EQ(call(app, "content_navigate", {{"path", "/attachment/thesis"}}), json({{"ok", true}, {"v", nullptr}}));
  thesis = save_dialog();
  press_key_in(env_, root_, thesis, "Return");
  press_key_in(env_, root_, question_of(thesis), "Return");
  ASSERT_TRUE(gone(thesis));
  EXPECT_TRUE(file_holds(downloads_ / "thesis.txt", kPayload));

  // A page that clicks a download link every 300 ms: one save dialog; once it is cancelled, the
  // page's next downloads are cancelled without one, and the window stays the photographer's.
  EXPECT_EQ(call(app, "content_navigate", {{"path", "/repeat"}}), json({{"ok", true}, {"v", nullptr}}));
  const XWindow repeated = save_dialog();
  press_key_in(env_, root_, repeated, "Escape");
  ASSERT_TRUE(gone(repeated));
  const std::string refused = "content webview: cancelled a download the page asked for again right after a cancelled save";
  ASSERT_TRUE(log_says(log, refused, 5));
  EXPECT_TRUE(windows_for_main(env_, root_).empty()) << "another save dialog came up";
  EXPECT_TRUE(app.wait_for("document.querySelector('.auth, .shell') !== null")) << "the window does not answer";

  // A page the photographer no longer sees asks nothing: its download is cancelled.
  EXPECT_EQ(call(app, "content_navigate", {{"path", "/later"}}), json({{"ok", true}, {"v", nullptr}}));
  ASSERT_TRUE(wait_saw("/go"));
  EXPECT_EQ(call(app, "content_hide", json::object()), json({{"ok", true}, {"v", nullptr}}));
  site_.go = true;
  ASSERT_TRUE(log_says(log, "content webview: cancelled a download of the hidden view"));
  EXPECT_TRUE(windows_for_main(env_, root_).empty());

  // Nothing else was written anywhere.
  EXPECT_EQ(files_named(root_, planted), std::vector<fs::path>{downloads_ / "run-me.sh"});
}

}  // namespace
}  // namespace qv::test::desktop
