#pragma once
// The main window's size, position and maximized flag, kept across restarts in a small JSON file
// ($XDG_CONFIG_HOME/<application id>/window-state.json). A missing or unreadable file gives the
// first-start geometry; the minimum size always applies.
#include <filesystem>
#include <optional>

namespace qv::app {

inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 840;
inline constexpr int kWindowMinWidth = 960;
inline constexpr int kWindowMinHeight = 640;

struct WindowState {
  int width = kWindowWidth;  // inner size, logical pixels
  int height = kWindowHeight;
  std::optional<int> x;  // position of the frame; none: the system places the window
  std::optional<int> y;
  bool maximized = false;
};

// Throws AppError when no configuration folder can be found.
std::filesystem::path window_state_path();

// Never fails: a bad file reads as the defaults, field by field; sizes are raised to the minimum.
WindowState load_window_state(const std::filesystem::path& file);
// Writes through a temporary file and a rename, so a crash leaves the old file or the new one.
// Throws AppError::Io.
void save_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace qv::app
