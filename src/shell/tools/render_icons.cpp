// Build tool: renders the application icon, the same picture as the window icon, into a
// freedesktop icon-theme tree for the package:
//   qv-render-icons OUT_DIR NAME  ->  OUT_DIR/{32x32,128x128,256x256}/apps/NAME.png
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv-render-icons OUT_DIR NAME\n");
    return 2;
  }
  try {
    // 256 is the double-density 128 icon.
    for (const int size : {32, 128, 256}) {
      const auto dir = std::filesystem::path(argv[1]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
      std::filesystem::create_directories(dir);
      const std::string png = qv::media::encode_png_rgba(qv::media::render_app_icon(size), size, size);
      std::ofstream out(dir / (std::string(argv[2]) + ".png"), std::ios::binary | std::ios::trunc);
      out.write(png.data(), static_cast<std::streamsize>(png.size()));
      if (!out) throw std::runtime_error("cannot write " + dir.string());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv-render-icons: %s\n", e.what());
    return 1;
  }
  return 0;
}
