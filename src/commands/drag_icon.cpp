/*
 * Makes sure the drag icon file exists in the data folder and answers its path to the page. The
 * picture is rendered only when stat finds nothing at that path, so later calls cost one folder
 * check and one stat.
 */
#include "commands/drag_icon.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "app/dispatcher.h"
#include "error/app_error.h"
#include "media/app_icon.h"
#include "runtime/files.h"

namespace qv::commands {

std::string drag_preview_icon(const std::filesystem::path& data_dir) {
  try {
    runtime::make_private_folders(data_dir);
  } catch (const std::system_error& e) {
    throw AppError::io_errno(e.code().value());
  }
  const auto path = data_dir / kDragIconFile;
  // Whatever file is there already stays, even an empty one.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const std::string png = media::encode_png_rgba(media::render_app_icon(kDragIconSize), kDragIconSize, kDragIconSize);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw AppError::io_errno(errno);
    // errno is saved at once because fclose may overwrite it. fclose runs even after a short
    // write, and its own failure counts too, since buffered bytes may reach the disk only then.
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    const int err = errno;
    if (std::fclose(f) != 0 || !ok) throw AppError::io_errno(ok ? errno : err);
  }
  return path.string();
}

void register_drag_icon_commands(app::Dispatcher& dispatcher) {
  dispatcher.add(
      "drag_preview_icon",
      [](const app::Args&, app::AppState& state) -> OJson { return OJson(drag_preview_icon(state.data_dir)); },
      app::Mode::Sync);
}

}  // namespace qv::commands
