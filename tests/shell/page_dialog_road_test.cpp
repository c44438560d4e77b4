// The page's confirmations in the real application against the fake platform: deleting an album
// asks in the application's own dialog (a window of its own, titled with the application's name,
// standing for the main window) whose confirming button names the step and is not the default:
// Escape and Return keep the album, the "Delete album" button deletes it. The dialog is
// seen as the desktop sees it, from another program; while it is up the page waits for it, so
// nothing is asked of the page meanwhile. Screenshots (light and dark) go to <build>/artifacts.
#include <gtest/gtest.h>

#include "fake_platform/demo.h"
#include "fake_platform/fake_platform.h"
#include "shell/app_dialogs.h"

namespace qv::test::desktop {
namespace {

class PageDialogRoadTest : public DesktopFixture {
 protected:
  std::vector<XWindow> dialogs() { return app_dialogs(env_, root_); }
  bool wait_dialogs(std::size_t n) { return wait_app_dialogs(env_, root_, n); }
  void hand(const std::vector<std::string>& args) { run_hand(env_, root_, args); }
  // The whole screen, dialog included, once it holds still: under Xvfb the window's pixels trail
  // the page's by a moment, and a theme change fades.
  void screen_shot(const std::string& name) {
    const fs::path out = artifacts_dir() / (name + ".png"), next = root_ / "screen.png";
    std::string last;
    for (int i = 0; i < 20; ++i) {
      hand({"--shot", next.string()});
      const std::string png = read_bytes(next);
      if (!png.empty() && png == last) break;
      last = png;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    std::ofstream(out, std::ios::binary) << last;
  }

  std::vector<std::string> env_;
};

TEST_F(PageDialogRoadTest, DeletingAnAlbumAsksInTheApplicationsOwnDialog) {
  FakePlatform platform;
  const auto demo = platform.add_account(fake::demo_account());
  fake::seed_demo(platform, demo);
  env_ = desktop_->env(platform.origin(), platform.base_url());

  Session app(*desktop_, platform.origin(), fresh_log("road-page-dialog.log"), platform.base_url());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));
  const json made = app.run(R"(
return await window.__QVX_BRIDGE__.invoke('album_create', { eventId: 'ev-wedding', name: 'Ceremony', description: null })
  .then(() => 'ok', (e) => String(e));)");
  ASSERT_EQ(made, "ok");

  // The event's albums, the album, its delete.
  ASSERT_NO_FATAL_FAILURE(open_event(app, "Harbour wedding"));
  ASSERT_TRUE(app.wait_for("[...document.querySelectorAll('.tab')].some((t) => t.textContent.startsWith('Albums'))",
                           std::chrono::seconds(30)));
  app.run("[...document.querySelectorAll('.tab')].find((t) => t.textContent.startsWith('Albums')).setAttribute('data-road', 'albums');");
  app.click("[data-road=albums]");
  ASSERT_TRUE(app.wait_for("document.querySelector('.album-card') !== null", std::chrono::seconds(30)));
  app.click(".album-card");
  const std::string delete_button =
      "[...document.querySelectorAll('.albums button, .album-view button')].find((b) => b.textContent.trim() === 'Delete album')";
  ASSERT_TRUE(app.wait_for(delete_button + " !== undefined", std::chrono::seconds(30)))
      << app.run("return document.querySelector('.tabpane')?.textContent;").dump();
  app.run(delete_button + ".setAttribute('data-road', 'delete');");
  ASSERT_TRUE(dialogs().empty());
  shot(app, "road-page-dialog-album-light");
  const auto deletes = [&] { return platform.count("DELETE", "/events/ev-wedding/albums/{}"); };

  // Pressed: the application's own dialog comes up over the window; Escape keeps the album.
  app.click("[data-road=delete]");
  ASSERT_TRUE(wait_dialogs(1)) << read_bytes(artifacts_dir() / "road-page-dialog.log");
  const XWindow dialog = dialogs().front();
  EXPECT_LT(dialog.width, 1280);
  EXPECT_LT(dialog.height, 840);
  EXPECT_TRUE(window_draws(env_, root_, dialog)) << "the dialog shows a blank box";
  EXPECT_NE(read_bytes(artifacts_dir() / "road-page-dialog.log").find("page dialog: confirm: Delete album"), std::string::npos);
  screen_shot("road-page-dialog-confirm-light");
  press_key_in(env_, root_, dialog, "Escape");
  ASSERT_TRUE(wait_dialogs(0));
  EXPECT_TRUE(app.wait_for(delete_button + " !== undefined")) << "cancelled: the album stays open";
  EXPECT_EQ(deletes(), 0u);

  // Return answers the default button, Cancel: the album stays.
  app.click("[data-road=delete]");
  ASSERT_TRUE(wait_dialogs(1));
  press_key_in(env_, root_, dialogs().front(), "Return");
  ASSERT_TRUE(wait_dialogs(0));
  EXPECT_TRUE(app.wait_for(delete_button + " !== undefined")) << "Return cancelled: the album stays open";
  EXPECT_EQ(deletes(), 0u);

  // In the dark theme, pressed again and confirmed with the button that names the step: the
  // album goes.
  app.run("document.querySelector('[aria-label=\"Switch to dark mode\"]')?.setAttribute('data-road', 'theme');");
  app.click("[data-road=theme]");
  ASSERT_TRUE(app.wait_for("document.documentElement.dataset.theme === 'dark'"));
  app.click("[data-road=delete]");
  ASSERT_TRUE(wait_dialogs(1));
  const XWindow again = dialogs().front();
  EXPECT_TRUE(window_draws(env_, root_, again)) << "the dialog shows a blank box";
  screen_shot("road-page-dialog-confirm-dark");
  press_key_in(env_, root_, again, "Tab");
  press_key_in(env_, root_, again, "Return");
  ASSERT_TRUE(wait_dialogs(0));
  EXPECT_TRUE(app.wait_for("document.querySelector('.album-card') === null && " + delete_button + " === undefined",
                           std::chrono::seconds(30)))
      << app.run("return document.querySelector('.tabpane')?.textContent;").dump();
  EXPECT_EQ(deletes(), 1u);
  shot(app, "road-page-dialog-deleted-dark");
}

}  // namespace
}  // namespace qv::test::desktop
