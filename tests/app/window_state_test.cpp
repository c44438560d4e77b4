/*
 * Checks which window geometry comes back from a state file that is missing, broken or partly
 * usable, and that a saved one can be read back. The other tests cover the lock on a folder:
 * try_acquire gives nothing while another holder exists, acquire keeps trying for a given time,
 * and destroying the holder frees the lock. Each test works in a temporary folder of its own.
 */
#include "app/window_state.h"

#include <fstream>

#include <gtest/gtest.h>

#include <thread>

#include "app/instance_lock.h"
#include "error/app_error.h"
#include "support/host_process.h"

namespace qv::app {
namespace {

TEST(WindowState, ReadsWhatItCanAndKeepsTheMinimum) {
  test::TempDir tmp;
  const auto file = tmp.path() / "window-state.json";
  struct Case {
    const char* text;  // nullptr: no file
    int width, height;
    std::optional<int> x, y;
    bool maximized;
  };
  // Bad values fall back one by one. 500 by 300 is raised to the minimum of 960 by 640, but "wide"
  // and -5 give the defaults 1280 and 840. An x without a y is dropped, and 1 does not count as
  // true.
  const Case cases[] = {
      {nullptr, 1280, 840, std::nullopt, std::nullopt, false},
      {"not json", 1280, 840, std::nullopt, std::nullopt, false},
      {R"({"width":1100,"height":700,"x":-20,"y":40,"maximized":true})", 1100, 700, -20, 40, true},
      {R"({"width":500,"height":300})", 960, 640, std::nullopt, std::nullopt, false},
      {R"({"width":"wide","height":-5,"x":3,"maximized":1})", 1280, 840, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    std::filesystem::remove(file);
    if (c.text) std::ofstream(file) << c.text;
    const auto s = load_window_state(file);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.y, c.y);
    EXPECT_EQ(s.maximized, c.maximized);
  }
  WindowState saved{1500, 900, 5, 6, false};
  // The folder sub does not exist yet; saving has to create it.
  save_window_state(tmp.path() / "sub" / "state.json", saved);
  const auto back = load_window_state(tmp.path() / "sub" / "state.json");
  EXPECT_EQ(back.width, 1500);
  EXPECT_EQ(back.x, 5);
  // No temporary file may be left beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "sub" / "state.json.tmp"));
}

TEST(InstanceLock, OneHolderAtATime) {
  test::TempDir tmp;
  auto first = InstanceLock::try_acquire(tmp.path());
  ASSERT_TRUE(first);
  EXPECT_FALSE(InstanceLock::try_acquire(tmp.path())) << "a second open of the lock file conflicts too";
  first.reset();
  EXPECT_TRUE(InstanceLock::try_acquire(tmp.path()));
  // A folder that is not there is an error, kept apart from the empty result that means the lock
  // is taken.
  EXPECT_THROW(InstanceLock::try_acquire(tmp.path() / "missing"), AppError);
}

// A restarted process waits for the one it replaces to let go of the lock, for a bounded time.
TEST(InstanceLock, WaitsForTheHolderToLetGo) {
  test::TempDir tmp;
  auto held = InstanceLock::try_acquire(tmp.path());
  ASSERT_TRUE(held);
  // Nobody lets go during these 200 ms, so the wait ends empty-handed.
  EXPECT_FALSE(InstanceLock::acquire(tmp.path(), std::chrono::milliseconds(200)));
  std::thread leaving([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  // The holder leaves after about 300 ms; the 30 seconds are only an upper bound that leaves room
  // for a slow machine.
  EXPECT_TRUE(InstanceLock::acquire(tmp.path(), std::chrono::seconds(30)));
  // The thread uses held by reference, so it must end before this function does.
  leaving.join();
}

}  // namespace
}  // namespace qv::app
