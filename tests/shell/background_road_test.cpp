// Closing the window while uploads are left, in the real application against the fake platform:
// the window goes and the process keeps uploading, says so in a desktop notification (with no
// notification service on the bus nothing waits for one), a second start of the application
// brings the window back, and once the queue is done the process ends by itself after a last
// notification. Every photo ends stored once. Ctrl+Q ends the process at once, uploads or not.
// The platform holds every transfer until the test lets them go, so the uploads are under way at
// each close. A watched folder keeps the process watching with the window closed, and through a
// sign-out: what it takes then waits in the queue for the next sign-in.
#include <gtest/gtest.h>

#include "fake_platform/demo.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_upload.h"
#include "shell/app_dialogs.h"
#include "shell/desktop_fixture.h"

namespace qv::test::desktop {
namespace {

constexpr int kPhotos = 6;

class BackgroundRoadTest : public DesktopFixture {
 protected:
  // The platform with the demo account, every transfer held until end_stalls() (retries too).
  void hold_transfers(FakePlatform& platform) {
    fake::seed_demo(platform, platform.add_account(fake::demo_account()));
    platform.script_storage("PUT", "/objects/*",
                            std::vector<Answer>(kPhotos * 8, Answer::delayed(std::chrono::minutes(10))));
  }
  // Signed in, a card queued, and its first transfer under way.
  void start_uploads(Session& app, FakePlatform& platform, const fs::path& card) {
    ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));
    const json queued = app.run(R"(
return await window.__QVX_BRIDGE__.invoke('import_paths', { paths: [args.card], eventId: 'ev-wedding', eventName: 'Harbour wedding' });)",
                                {{"card", card.string()}});
    ASSERT_EQ(queued.value("queued", 0), kPhotos) << queued.dump();
    ASSERT_TRUE(platform.wait_for(
        [](const std::vector<LoggedRequest>& log) {
          for (const auto& r : log)
            if (r.server == FakeServer::Storage && r.method == "PUT") return true;
          return false;
        },
        std::chrono::seconds(60)))
        << "no upload started";
  }
  // Plays the notification service; its lines come on `lines` (the read end of its output).
  std::unique_ptr<Child> notification_service(const std::vector<std::string>& env, int& lines) {
    int out[2];
    if (::pipe(out) != 0) return nullptr;
    auto service = std::make_unique<Child>(
        std::vector<std::string>{hand_tool(), "--notifications", "app.quorvane.desktop"}, env,
        root_ / "notifications.log", out[1]);
    ::close(out[1]);
    lines = out[0];
    return service;
  }
  bool main_window_shown(const std::vector<std::string>& env) {
    for (const auto& w : desktop_windows(env, root_))
      if (w.title == "Quorvane" && w.transient_for == "0x0") return true;
    return false;
  }
  bool wait_main_window(const std::vector<std::string>& env, bool shown) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (main_window_shown(env) == shown) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void close_window(const std::vector<std::string>& env) {
    run_hand(env, root_, {"--close", "Quorvane"});
    EXPECT_TRUE(wait_main_window(env, false)) << "the window stayed";
  }
  // The folder "Tethered" under the scratch folder, watched for the wedding.
  fs::path watch_folder(Session& app) {
    const fs::path folder = root_ / "Tethered";
    fs::create_directories(folder);
    const json watch = app.run(R"(
return await window.__QVX_BRIDGE__.invoke('start_watch', { path: args.path, eventId: 'ev-wedding', eventName: 'Harbour wedding' });)",
                               {{"path", folder.string()}});
    EXPECT_EQ(watch.value("state", ""), "watching") << watch.dump();
    return folder;
  }
  // The card's photos written into `folder` one after the other, as a tethered camera does.
  static void shoot_into(const fs::path& card, const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(card)) fs::copy_file(entry.path(), folder / entry.path().filename());
  }
  // Whether the catalog comes to hold `count` jobs in `state` (asked through the page's bridge).
  static bool queue_reaches(Session& app, const char* state, int count, std::chrono::seconds limit) {
    return app.wait_for("(await window.__QVX_BRIDGE__.invoke('upload_queue')).filter((j) => j.state === '" +
                            std::string(state) + "').length === " + std::to_string(count),
                        limit);
  }
  static void expect_stored_once(FakePlatform& platform, const fs::path& card) {
    for (const auto& entry : fs::directory_iterator(card)) {
      const std::string name = entry.path().filename().string();
      const auto completed = fake::completed_media(platform, name);
      ASSERT_EQ(completed.size(), 1u) << name;
      EXPECT_EQ(completed[0].sha256, FakePlatform::sha256_hex(read_bytes(entry.path()))) << name;
    }
  }
};

TEST_F(BackgroundRoadTest, ClosingTheWindowDuringUploadsKeepsUploadingUntilTheQueueIsDone) {
  FakePlatform platform;
  hold_transfers(platform);
  const fs::path card = make_card(kPhotos);
  const auto env = desktop_->env(platform.origin(), platform.base_url());
  Session app(*desktop_, platform.origin(), fresh_log("road-background.log"), platform.base_url());
  ASSERT_NO_FATAL_FAILURE(start_uploads(app, platform, card));

  // No notification service on the bus: the window goes, the process stays and its page answers.
  ASSERT_NO_FATAL_FAILURE(close_window(env));
  EXPECT_EQ(app.run("return 1 + 1;"), 2);

  // Started again: the running process shows its window, and the start ends there.
  const fs::path second_log = fresh_log("road-background-second.log");
  Child second({app_binary()}, env, second_log);
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(60)), 0) << read_bytes(second_log);
  EXPECT_NE(read_bytes(second_log).find("its window was brought to the front"), std::string::npos)
      << read_bytes(second_log);
  EXPECT_TRUE(wait_main_window(env, true)) << "the window did not come back";

  // With a notification service: closed again, it says what is left, and at the end what was done.
  int lines = -1;
  const auto notifications = notification_service(env, lines);
  ASSERT_TRUE(notifications);
  ASSERT_EQ(read_line(lines, std::chrono::seconds(20)), "ready") << read_bytes(root_ / "notifications.log");
  ASSERT_NO_FATAL_FAILURE(close_window(env));
  EXPECT_EQ(read_line(lines, std::chrono::seconds(30)),
            "notify: Quorvane keeps uploading in the background — " + std::to_string(kPhotos) + " files left");
  for (const auto& m : fake::media(platform)) EXPECT_FALSE(m.completed) << m.filename;

  platform.end_stalls();
  EXPECT_EQ(read_line(lines, std::chrono::seconds(120)),
            "notify: Quorvane finished uploading — " + std::to_string(kPhotos) + " files uploaded");
  EXPECT_EQ(read_line(lines, std::chrono::seconds(60)), "gone") << "the process did not end by itself";
  ::close(lines);
  EXPECT_EQ(notifications->wait_exit(std::chrono::seconds(10)), 0);

  expect_stored_once(platform, card);
}

TEST_F(BackgroundRoadTest, CtrlQEndsTheProcessAtOnceWithUploadsLeft) {
  FakePlatform platform;
  hold_transfers(platform);
  const fs::path card = make_card(kPhotos);
  const auto env = desktop_->env(platform.origin(), platform.base_url());
  Session app(*desktop_, platform.origin(), fresh_log("road-background-quit.log"), platform.base_url());
  ASSERT_NO_FATAL_FAILURE(start_uploads(app, platform, card));
  int lines = -1;
  const auto notifications = notification_service(env, lines);
  ASSERT_TRUE(notifications);
  ASSERT_EQ(read_line(lines, std::chrono::seconds(20)), "ready") << read_bytes(root_ / "notifications.log");

  run_hand(env, root_, {"--key", "Control+q"});
  // Gone without a word: no notification came before.
  EXPECT_EQ(read_line(lines, std::chrono::seconds(60)), "gone");
  ::close(lines);
  for (const auto& m : fake::media(platform)) EXPECT_FALSE(m.completed) << m.filename;
}

// A window closed with only jobs that wait for the photographer ends the process saying what is
// left and why, never that it finished.
TEST_F(BackgroundRoadTest, AWindowClosedWithAQueueThatCannotGoOnSaysWhyItStops) {
  const struct {
    const char* how;
    const char* then;  // after the card is queued, paused
    std::string says;
  } cases[] = {
      {"paused", "", "notify: Quorvane stopped uploading — 6 files are paused"},
      {"signed-out", "await invoke('sign_out'); await invoke('resume_uploads');",
       "notify: Quorvane stopped uploading — 6 files wait for you to sign in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    desktop_ = std::make_unique<Desktop>(root_ / c.how);  // a catalog of its own
    FakePlatform platform;
    fake::seed_demo(platform, platform.add_account(fake::demo_account()));
    const fs::path card = make_card(kPhotos);
    const auto env = desktop_->env(platform.origin(), platform.base_url());
    Session app(*desktop_, platform.origin(), fresh_log("road-background-" + std::string(c.how) + ".log"),
                platform.base_url());
    ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));
    const json queued = app.run(R"(
const invoke = window.__QVX_BRIDGE__.invoke;
await invoke('pause_uploads');
const queued = await invoke('import_paths', { paths: [args.card], eventId: 'ev-wedding', eventName: 'Harbour wedding' });
)" + std::string(c.then) + "\nreturn queued;",
                                {{"card", card.string()}});
    ASSERT_EQ(queued.value("queued", 0), kPhotos) << queued.dump();
    int lines = -1;
    const auto notifications = notification_service(env, lines);
    ASSERT_TRUE(notifications);
    ASSERT_EQ(read_line(lines, std::chrono::seconds(20)), "ready") << read_bytes(root_ / "notifications.log");

    ASSERT_NO_FATAL_FAILURE(close_window(env));
    EXPECT_EQ(read_line(lines, std::chrono::seconds(30)), c.says);
    EXPECT_EQ(read_line(lines, std::chrono::seconds(60)), "gone");
    ::close(lines);
    EXPECT_EQ(notifications->wait_exit(std::chrono::seconds(10)), 0);
    for (const auto& m : fake::media(platform)) EXPECT_FALSE(m.completed) << m.filename;
  }
}

// A tethered shoot: the window closed with a folder watched and nothing queued leaves the process
// watching, every photo written afterwards is stored without a second start, and a quit says that
// the watch stops.
TEST_F(BackgroundRoadTest, ClosingTheWindowWithAFolderWatchedKeepsWatchingUntilAQuit) {
  FakePlatform platform;
  fake::seed_demo(platform, platform.add_account(fake::demo_account()));
  const fs::path card = make_card(kPhotos);
  const auto env = desktop_->env(platform.origin(), platform.base_url());
  Session app(*desktop_, platform.origin(), fresh_log("road-background-watch.log"), platform.base_url());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));
  const fs::path folder = watch_folder(app);
  int lines = -1;
  const auto notifications = notification_service(env, lines);
  ASSERT_TRUE(notifications);
  ASSERT_EQ(read_line(lines, std::chrono::seconds(20)), "ready") << read_bytes(root_ / "notifications.log");

  ASSERT_NO_FATAL_FAILURE(close_window(env));
  ASSERT_EQ(read_line(lines, std::chrono::seconds(30)), "notify: Quorvane keeps watching Tethered in the background");
  shoot_into(card, folder);
  EXPECT_TRUE(queue_reaches(app, "done", kPhotos, std::chrono::seconds(120))) << "the photos were not all sent";
  expect_stored_once(platform, card);

  // Started again, the same process shows its window; Ctrl+Q there ends it, saying the watch stops.
  const fs::path second_log = fresh_log("road-background-watch-second.log");
  Child second({app_binary()}, env, second_log);
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(60)), 0) << read_bytes(second_log);
  ASSERT_TRUE(wait_main_window(env, true)) << "the window did not come back";
  for (const auto& w : desktop_windows(env, root_))
    if (w.title == "Quorvane" && w.transient_for == "0x0") press_key_in(env, root_, w, "Control+q");
  EXPECT_EQ(read_line(lines, std::chrono::seconds(60)), "notify: Quorvane stopped watching Tethered");
  EXPECT_EQ(read_line(lines, std::chrono::seconds(60)), "gone");
  ::close(lines);
}

// Photos that reach a watched folder while nobody is signed in are queued and wait; the next
// sign-in sends them.
TEST_F(BackgroundRoadTest, PhotosReachingAWatchedFolderWhileSignedOutAreSentAfterTheSignIn) {
  FakePlatform platform;
  fake::seed_demo(platform, platform.add_account(fake::demo_account()));
  const fs::path card = make_card(kPhotos);
  Session app(*desktop_, platform.origin(), fresh_log("road-background-signed-out.log"), platform.base_url());
  ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));
  const fs::path folder = watch_folder(app);

  app.click(".tb-account-btn");
  const std::string sign_out = "[...document.querySelectorAll('[role=menuitem]')].find((m) => m.textContent === 'Sign out')";
  ASSERT_TRUE(app.wait_for(sign_out + " !== undefined"));
  app.run(sign_out + ".setAttribute('data-road', 'sign-out');");
  app.click("[data-road=sign-out]");
  ASSERT_TRUE(app.wait_for("document.querySelector('.auth h1') !== null", std::chrono::seconds(30)))
      << "the sign-in screen did not show";

  shoot_into(card, folder);
  ASSERT_TRUE(queue_reaches(app, "pending", kPhotos, std::chrono::seconds(60))) << "the photos were not queued";
  for (const auto& m : fake::media(platform)) EXPECT_FALSE(m.completed) << m.filename << " sent while signed out";

  ASSERT_NO_FATAL_FAILURE(sign_in_demo(app));
  EXPECT_TRUE(queue_reaches(app, "done", kPhotos, std::chrono::seconds(120))) << "the photos were not all sent";
  expect_stored_once(platform, card);
}

}  // namespace
}  // namespace qv::test::desktop
