#pragma once
// The drag icon "drag-preview.png" in the data folder, shown under the pointer when originals are
// dragged out of the window: the application's camera picture (media/app_icon.h).
#include <filesystem>
#include <string>

namespace qv::app { class Dispatcher; }

namespace qv::commands {

inline constexpr const char* kDragIconFile = "drag-preview.png";
inline constexpr int kDragIconSize = 128;

// Writes the icon into `data_dir` when no file is at its path (whatever one there holds is kept)
// and answers the path. Throws AppError with the display text of the failure.
std::string drag_preview_icon(const std::filesystem::path& data_dir);

// drag_preview_icon as the page's synchronous command.
void register_drag_icon_commands(app::Dispatcher& dispatcher);

}  // namespace qv::commands
