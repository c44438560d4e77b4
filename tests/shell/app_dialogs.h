#pragma once
// The application's own dialogs as the desktop sees them, from another program: its windows that
// stand for its main window, listed by qv-desktop-hand, and keys pressed into the one that has the
// keyboard. WebDriver cannot see them: the shell draws them itself.
#include <sstream>
#include <thread>

#include "shell/desktop_fixture.h"

namespace qv::test::desktop {

// A mapped top-level window as the desktop lists it.
struct XWindow {
  std::string id, title, transient_for;
  int width = 0, height = 0;
};

// Runs qv-desktop-hand with `args` on the desktop of `env` (Desktop::env), its log in `scratch`.
inline void run_hand(const std::vector<std::string>& env, const fs::path& scratch, const std::vector<std::string>& args) {
  std::vector<std::string> argv{hand_tool()};
  argv.insert(argv.end(), args.begin(), args.end());
  Child h(argv, env, scratch / "hand.log");
  EXPECT_EQ(h.wait_exit(std::chrono::seconds(20)), 0) << read_bytes(scratch / "hand.log");
}

inline std::vector<XWindow> desktop_windows(const std::vector<std::string>& env, const fs::path& scratch) {
  int out[2];
  if (::pipe(out) != 0) return {};
  Child lister({hand_tool(), "--windows"}, env, scratch / "windows.log", out[1]);
  ::close(out[1]);
  std::vector<XWindow> found;
  for (std::string line; !(line = read_line(out[0], std::chrono::seconds(10))).empty();) {
    // 0x1a00003 "Quorvane" 0x0 0 0 1280 840
    const auto open = line.find('"'), close = line.rfind('"');
    if (open == std::string::npos || close == open) continue;
    XWindow w{line.substr(0, open - 1), line.substr(open + 1, close - open - 1)};
    int x = 0, y = 0;
    std::istringstream(line.substr(close + 1)) >> w.transient_for >> x >> y >> w.width >> w.height;
    found.push_back(w);
  }
  ::close(out[0]);
  lister.wait_exit(std::chrono::seconds(10));
  return found;
}

// The application's dialogs: its windows that stand for another of its windows.
inline std::vector<XWindow> app_dialogs(const std::vector<std::string>& env, const fs::path& scratch) {
  const auto all = desktop_windows(env, scratch);
  std::vector<XWindow> out;
  for (const auto& w : all)
    if (w.title == "Quorvane" && w.transient_for != "0x0")
      for (const auto& main : all)
        if (main.id == w.transient_for && main.title == "Quorvane") out.push_back(w);
  return out;
}

inline bool wait_app_dialogs(const std::vector<std::string>& env, const fs::path& scratch, std::size_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (app_dialogs(env, scratch).size() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Answers the application's confirmation with its default button (Return) once it is up.
inline void confirm_app_dialog(const std::vector<std::string>& env, const fs::path& scratch) {
  ASSERT_TRUE(wait_app_dialogs(env, scratch, 1)) << "no confirmation came up";
  run_hand(env, scratch, {"--key", "Return"});
  ASSERT_TRUE(wait_app_dialogs(env, scratch, 0)) << "the confirmation stayed up";
}

}  // namespace qv::test::desktop
