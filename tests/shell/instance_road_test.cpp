// A start of the real application while another instance is on its way out (its window closed,
// its uploads being let go): it waits for that instance and starts in its place, whether the
// instance still holds the application's name without answering, or has let go of the name and
// still holds the data folder. Another program plays the leaving instance, so each case happens
// every time; then a real instance whose window is closed, with a start right behind it. The
// application is started as a user starts it, without WebDriver.
#include <gtest/gtest.h>

#include "config/config.h"
#include "fake_platform/fake_platform.h"
#include "shell/desktop_fixture.h"

namespace qv::test::desktop {
namespace {

class InstanceRoadTest : public DesktopFixture {
 protected:
  // Waits until the start has set up and asked for its page; false when it ended first.
  static bool comes_up(Child& app, const fs::path& log) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!app.poll_exit() && std::chrono::steady_clock::now() < until) {
      if (read_bytes(log).find("shell webview: app") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(InstanceRoadTest, ASecondStartWaitsForAnInstanceOnItsWayOut) {
  FakePlatform platform;
  platform.add_account(fake::demo_account());
  const auto env = desktop_->env(platform.origin(), platform.base_url());
  fs::create_directories(desktop_->data_dir());
  fs::create_directories(root_ / "runtime");
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);

  for (const std::string how : {"holding-name", "name-released"}) {
    SCOPED_TRACE(how);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const fs::path leaving_log = root_ / ("leaving-" + how + ".log");
    Child leaving({hand_tool(), "--leaving", config::kAppIdentifier, desktop_->data_dir().string(), how}, env,
                  leaving_log, out[1]);
    ::close(out[1]);
    const std::string ready = read_line(out[0], std::chrono::seconds(20));
    ::close(out[0]);
    ASSERT_EQ(ready, "ready") << read_bytes(leaving_log);

    const fs::path log = fresh_log("instance-" + how + ".log");
    Child app({app_binary()}, env, log);
    EXPECT_TRUE(comes_up(app, log)) << read_bytes(log);
    EXPECT_EQ(leaving.wait_exit(std::chrono::seconds(20)), 0) << "the leaving instance was never asked";
    app.stop();
  }

  // The window of a running instance closed, and the application started again at once.
  const fs::path first_log = fresh_log("instance-first.log"), second_log = fresh_log("instance-second.log");
  Child first({app_binary()}, env, first_log);
  ASSERT_TRUE(comes_up(first, first_log)) << read_bytes(first_log);
  Child close({hand_tool(), "--close", "Quorvane"}, env, root_ / "close.log");
  ASSERT_EQ(close.wait_exit(std::chrono::seconds(20)), 0);
  Child second({app_binary()}, env, second_log);
  EXPECT_TRUE(comes_up(second, second_log)) << read_bytes(second_log);
  EXPECT_EQ(first.wait_exit(std::chrono::seconds(30)), 0) << read_bytes(first_log);
  EXPECT_FALSE(second.poll_exit()) << read_bytes(second_log);
}

// A quitting instance that holds the name and never answers keeps a start waiting no longer than
// the ten seconds it waits for any leaving instance (GLib alone would wait 25 s for the answer):
// the start then says so and ends.
TEST_F(InstanceRoadTest, AStartGivesUpOnAnInstanceThatNeverAnswers) {
  FakePlatform platform;
  const auto env = desktop_->env(platform.origin(), platform.base_url());
  fs::create_directories(desktop_->data_dir());
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  Child leaving({hand_tool(), "--leaving", config::kAppIdentifier, desktop_->data_dir().string(), "silent"}, env,
                root_ / "leaving-silent.log", out[1]);
  ::close(out[1]);
  ASSERT_EQ(read_line(out[0], std::chrono::seconds(20)), "ready") << read_bytes(root_ / "leaving-silent.log");

  const fs::path log = fresh_log("instance-silent.log");
  Child app({app_binary()}, env, log);
  EXPECT_EQ(read_line(out[0], std::chrono::seconds(30)), "asked");
  ::close(out[0]);
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(60)), 1) << read_bytes(log);
  EXPECT_NE(read_bytes(log).find("Quorvane could not start: the running instance did not answer within 10 s"),
            std::string::npos)
      << read_bytes(log);
}

}  // namespace
}  // namespace qv::test::desktop
