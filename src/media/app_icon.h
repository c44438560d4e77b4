#pragma once
// The application's camera picture, drawn in code so that the window icon, the drag icon and the
// package's icons are one drawing at every size.
#include <cstdint>
#include <string>
#include <vector>

namespace qv::media {

// A white camera inside a thin white circle on a dark green square with soft corners, as
// straight (not premultiplied) 8-bit RGBA rows, `size` × `size`. Deterministic.
std::vector<std::uint8_t> render_app_icon(int size);
// PNG file bytes of RGBA pixels. Throws AppError::Io.
std::string encode_png_rgba(const std::vector<std::uint8_t>& rgba, int width, int height);

}  // namespace qv::media
