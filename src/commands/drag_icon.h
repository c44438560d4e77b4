#pragma once
// The application's camera picture: the drag icon "drag-preview.png" in the data folder (shown
// under the pointer when originals are dragged out of the window) and the window icon.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::app { class Dispatcher; }

namespace qv::commands {

inline constexpr const char* kDragIconFile = "drag-preview.png";
inline constexpr int kDragIconSize = 128;

// A white camera inside a thin white circle on a dark green square with soft corners, as
// straight (not premultiplied) 8-bit RGBA rows, `size` × `size`. Deterministic.
std::vector<std::uint8_t> render_app_icon(int size);
// PNG file bytes of RGBA pixels. Throws AppError::Io.
std::string encode_png_rgba(const std::vector<std::uint8_t>& rgba, int width, int height);

// Writes the icon into `data_dir` when no file is at its path (whatever one there holds is kept)
// and answers the path. Throws AppError with the display text of the failure.
std::string drag_preview_icon(const std::filesystem::path& data_dir);

// drag_preview_icon as the page's synchronous command.
void register_drag_icon_commands(app::Dispatcher& dispatcher);

}  // namespace qv::commands
