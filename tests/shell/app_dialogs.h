#pragma once
// The application's own dialogs as the desktop sees them, from another program: its windows that
// stand for its main window, listed by qv-desktop-hand, and keys pressed into the one that has the
// keyboard. WebDriver cannot see them: the shell draws them itself.
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/desktop_fixture.h"

namespace qv::test::desktop {

// A mapped top-level window as the desktop lists it.
struct XWindow {
  std::string id, title, transient_for;
  int width = 0, height = 0;
  long pid = 0;  // the process that drew it, 0 when unknown
};

// Runs qv-desktop-hand with `args` on the desktop of `env` (Desktop::env), its log in `scratch`.
inline void run_hand(const std::vector<std::string>& env, const fs::path& scratch, const std::vector<std::string>& args) {
  std::vector<std::string> argv{hand_tool()};
  argv.insert(argv.end(), args.begin(), args.end());
  Child h(argv, env, scratch / "hand.log");
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(30)), 0) << read_bytes(scratch / "hand.log");
}

inline std::vector<XWindow> desktop_windows(const std::vector<std::string>& env, const fs::path& scratch) {
  int out[2];
  if (::pipe(out) != 0) return {};
  Child lister({hand_tool(), "--windows"}, env, scratch / "windows.log", out[1]);
  ::close(out[1]);
  std::vector<XWindow> found;
  for (std::string line; !(line = read_line(out[0], std::chrono::seconds(10))).empty();) {
    // 0x1a00003 "Quorvane" 0x0 0 0 1280 840 4242
    const auto open = line.find('"'), close = line.rfind('"');
    if (open == std::string::npos || close == open) continue;
    XWindow w{line.substr(0, open - 1), line.substr(open + 1, close - open - 1)};
    int x = 0, y = 0;
    std::istringstream(line.substr(close + 1)) >> w.transient_for >> x >> y >> w.width >> w.height >> w.pid;
    found.push_back(w);
  }
  ::close(out[0]);
  lister.wait_exit(std::chrono::seconds(10));
  return found;
}

// The windows that stand for the application's main window: its dialogs, its file choosers.
inline std::vector<XWindow> windows_for_main(const std::vector<std::string>& env, const fs::path& scratch) {
  const auto all = desktop_windows(env, scratch);
  std::vector<XWindow> out;
  for (const auto& w : all)
    if (w.transient_for != "0x0")
      for (const auto& main : all)
        if (main.id == w.transient_for && main.title == "Quorvane") out.push_back(w);
  return out;
}

// The application's own dialogs: those of its windows for the main window that bear its name.
inline std::vector<XWindow> app_dialogs(const std::vector<std::string>& env, const fs::path& scratch) {
  std::vector<XWindow> out;
  for (const auto& w : windows_for_main(env, scratch))
    if (w.title == "Quorvane") out.push_back(w);
  return out;
}

// Waits until `list` answers exactly `n` windows; answers them, or none after 30 s.
template <typename List>
std::optional<std::vector<XWindow>> await_windows(List list, std::size_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto found = list();
    if (found.size() == n) return found;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

inline bool wait_app_dialogs(const std::vector<std::string>& env, const fs::path& scratch, std::size_t n) {
  return await_windows([&] { return app_dialogs(env, scratch); }, n).has_value();
}

// How many colours `window` shows on the screen: 1 for a box that drew nothing; 0 when it is gone.
inline int window_colours(const std::vector<std::string>& env, const fs::path& scratch, const XWindow& window) {
  int out[2];
  if (::pipe(out) != 0) return 0;
  Child counter({hand_tool(), "--colours", window.id}, env, scratch / "colours.log", out[1]);
  ::close(out[1]);
  const std::string line = read_line(out[0], std::chrono::seconds(10));
  ::close(out[0]);
  counter.wait_exit(std::chrono::seconds(10));
  return line.empty() ? 0 : std::stoi(line);
}

// Waits until `window` shows more than a blank box (a box of one or two colours never drew its
// text or buttons).
inline bool window_draws(const std::vector<std::string>& env, const fs::path& scratch, const XWindow& window) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (window_colours(env, scratch, window) <= 4) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Presses `key` (an X keysym name) in `window` once that window holds the keyboard.
inline void press_key_in(const std::vector<std::string>& env, const fs::path& scratch, const XWindow& window,
                         const std::string& key) {
  run_hand(env, scratch, {"--key", key, window.id});
}

// Answers the application's confirmation with its confirming button once it is up: Cancel holds
// the keyboard and is the default, so Tab moves to the button that names the step and Return
// presses it.
inline void confirm_app_dialog(const std::vector<std::string>& env, const fs::path& scratch) {
  const auto up = await_windows([&] { return app_dialogs(env, scratch); }, 1);
  ASSERT_TRUE(up) << "no confirmation came up";
  EXPECT_TRUE(window_draws(env, scratch, up->front())) << "the confirmation shows a blank box";
  press_key_in(env, scratch, up->front(), "Tab");
  press_key_in(env, scratch, up->front(), "Return");
  ASSERT_TRUE(wait_app_dialogs(env, scratch, 0)) << "the confirmation stayed up";
}

// The start-up failure of `app`, a window of its own: once it shows its text (a screenshot of
// the screen goes to the artifacts folder as `shot`), answered with Return; the application then
// ends with status 1.
inline void answer_startup_failure(const std::vector<std::string>& env, const fs::path& scratch, Child& app,
                                   const std::string& shot) {
  const auto up = await_windows(
      [&] {
        auto all = desktop_windows(env, scratch);
        std::erase_if(all, [&](const XWindow& w) { return w.pid != app.pid() || w.title != "Quorvane"; });
        return all;
      },
      1);
  ASSERT_TRUE(up) << "no start-up failure came up";
  EXPECT_EQ(up->front().transient_for, "0x0") << "a window of its own";
  EXPECT_TRUE(window_draws(env, scratch, up->front())) << "the dialog shows a blank box";
  run_hand(env, scratch, {"--shot", (artifacts_dir() / (shot + ".png")).string()});
  press_key_in(env, scratch, up->front(), "Return");
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(30)), 1);
}

// Answers the open or save dialog that comes up over the main window: types `name` into its
// location (lower case, as the typist types), or cancels it when `name` is empty, once the dialog
// holds the keyboard; returns once it has gone. With `shot`, screenshots of the whole screen with
// the dialog up and after it (`shot` and `shot`-after) go to the artifacts folder.
inline void answer_file_dialog(const std::vector<std::string>& env, const fs::path& scratch, const std::string& name,
                               const std::string& shot = "") {
  const auto up = await_windows([&] { return windows_for_main(env, scratch); }, 1);
  ASSERT_TRUE(up) << "no dialog came up";
  const XWindow dialog = up->front();
  if (!shot.empty()) run_hand(env, scratch, {"--shot", (artifacts_dir() / (shot + ".png")).string()});
  if (name.empty()) run_hand(env, scratch, {"--cancel", dialog.id});
  else run_hand(env, scratch, {"--type", name, dialog.id});
  ASSERT_TRUE(await_windows(
      [&] {
        auto still = windows_for_main(env, scratch);
        std::erase_if(still, [&](const XWindow& w) { return w.id != dialog.id; });
        return still;
      },
      0))
      << "the dialog stayed up";
  if (!shot.empty()) run_hand(env, scratch, {"--shot", (artifacts_dir() / (shot + "-after.png")).string()});
}

}  // namespace qv::test::desktop
