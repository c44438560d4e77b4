/*
 * Turns the window geometry into one small JSON object on disk and back. Loading starts from the
 * default state and overwrites each field for which the file holds a usable value, so a bad field
 * costs no more than itself. Saving builds the whole object, writes it beside the target and
 * renames it into place. Loading swallows parse errors, while saving reports failures as AppError.
 */
#include "app/window_state.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/config.h"
#include "error/app_error.h"
#include "runtime/files.h"
#include "types/json.h"

namespace qv::app {

namespace {

// The value is range-checked as 64 bits before the narrowing cast, so 5000000000 gives nullopt and
// not a wrapped int.
std::optional<int> read_int(const Json& j, const char* key, int lo, int hi) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::filesystem::path window_state_path() {
  auto folder = config::app_folder("XDG_CONFIG_HOME", ".config");
  if (!folder) throw AppError::msg("unknown path: no home directory");
  return *folder / "window-state.json";
}

WindowState load_window_state(const std::filesystem::path& file) {
  WindowState s;
  std::ifstream in(file, std::ios::binary);
  if (!in) return s;
  std::stringstream buf;
  buf << in.rdbuf();
  Json j;
  try {
    j = types::parse_json(buf.str());
  } catch (const std::exception&) {
    return s;
  }
  if (!j.is_object()) return s;
  constexpr int kMaxExtent = 100000;
  if (auto w = read_int(j, "width", 1, kMaxExtent)) s.width = *w;
  if (auto h = read_int(j, "height", 1, kMaxExtent)) s.height = *h;
  auto x = read_int(j, "x", -kMaxExtent, kMaxExtent);
  auto y = read_int(j, "y", -kMaxExtent, kMaxExtent);
  // Half a position is dropped: x = 40 without a valid y leaves both unset.
  if (x && y) {
    s.x = x;
    s.y = y;
  }
  if (auto it = j.find("maximized"); it != j.end() && it->is_boolean()) s.maximized = it->get<bool>();
  // A stored width of 500 passes read_int and is raised to 960 here.
  s.width = std::max(s.width, kWindowMinWidth);
  s.height = std::max(s.height, kWindowMinHeight);
  return s;
}

void save_window_state(const std::filesystem::path& file, const WindowState& state) {
  try {
    runtime::make_private_folders(file.parent_path());
  } catch (const std::system_error& e) {
    throw AppError::io(e.code().message());
  }
  OJson j = OJson::object();
  j["width"] = state.width;
  j["height"] = state.height;
  if (state.x && state.y) {
    j["x"] = *state.x;
    j["y"] = *state.y;
  }
  j["maximized"] = state.maximized;
  const auto tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << j.dump() << '\n';
    out.flush();
    // Tested after the flush and before the rename, so a failed write leaves the old file in
    // place.
    if (!out) throw AppError::io("cannot write " + tmp);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) throw AppError::io(ec.message());
}

}  // namespace qv::app
