/*
 * Draws a picture from signed distances to simple shapes, and separately packs RGBA pixels into
 * PNG bytes in memory. render_app_icon takes a grid of samples in each pixel, asks sample() which
 * layer each one hits, and turns the counts into colour and alpha. The shapes live in 0..1
 * coordinates, so the pixel size changes only how finely they are sampled.
 */
#include "media/app_icon.h"

#include <png.h>

#include <algorithm>
#include <cmath>

#include "error/app_error.h"

namespace qv::media {

namespace {

double length(double x, double y) { return std::sqrt(x * x + y * y); }

// Signed distance to a rounded rectangle centred at (cx, cy) with half sizes (hw, hh).
double rounded_rect(double x, double y, double cx, double cy, double hw, double hh, double r) {
  // qx and qy measure how far the point lies beyond the inner rectangle that remains after taking
  // r off each side. For the tile, the point (0.5, 1.0) gives qx = -0.32 and qy = 0.18, so the
  // result is 0.18 + 0 - 0.18 = 0, on the edge; the corner (0, 0) gives about 0.075, outside.
  const double qx = std::abs(x - cx) - (hw - r);
  const double qy = std::abs(y - cy) - (hh - r);
  return length(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

double circle(double x, double y, double cx, double cy, double r) { return length(x - cx, y - cy) - r; }

// The stroke is centred on the outline: radius 0.41 with width 0.022 paints from 0.399 to 0.421.
bool on_stroke(double d, double width) { return std::abs(d) <= width / 2; }

// In unit coordinates: 0 outside the tile, 1 green ground, 2 white line.
int sample(double x, double y) {
  if (rounded_rect(x, y, 0.5, 0.5, 0.5, 0.5, 0.18) > 0) return 0;
  if (on_stroke(circle(x, y, 0.5, 0.5, 0.41), 0.022)) return 2;
  constexpr double kBodyTop = 0.54 - 0.14;
  if (on_stroke(rounded_rect(x, y, 0.5, 0.54, 0.22, 0.14, 0.04), 0.032)) return 2;
  // This rectangle is centred on the body's top edge, and the y test keeps only its upper half, so
  // no line crosses the body.
  if (y < kBodyTop && on_stroke(rounded_rect(x, y, 0.45, kBodyTop, 0.075, 0.045, 0.02), 0.032)) return 2;
  if (on_stroke(circle(x, y, 0.5, 0.555, 0.075), 0.032)) return 2;
  if (circle(x, y, 0.655, 0.47, 0.016) <= 0) return 2;
  return 1;
}

}  // namespace

std::vector<std::uint8_t> render_app_icon(int size) {
  constexpr int kSub = 4;  // samples per axis, for smooth edges
  constexpr std::uint8_t kGreen[3] = {0x1d, 0x4d, 0x3a};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int ground = 0;
      int white = 0;
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx) {
          // Samples sit at the centres of the sub-cells, at 0.125, 0.375, 0.625 and 0.875 of the
          // pixel.
          const double x = (px + (sx + 0.5) / kSub) / size;
          const double y = (py + (sy + 0.5) / kSub) / size;
          const int s = sample(x, y);
          if (s == 1) ++ground;
          if (s == 2) ++white;
        }
      // Dividing the colour by the covered samples alone keeps edges from darkening. With 4 green
      // and 4 white samples, red is (29 * 4 + 255 * 4) / 8 = 142 and alpha is 255 * 8 / 16 = 127.
      const int covered = ground + white;
      auto* p = &out[(static_cast<std::size_t>(py) * size + px) * 4];
      if (covered == 0) {
        p[0] = p[1] = p[2] = p[3] = 0;
        continue;
      }
      // Straight alpha: the colour is the mix of what covers the pixel.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((kGreen[c] * ground + 255 * white) / covered);
      p[3] = static_cast<std::uint8_t>(255 * covered / (kSub * kSub));
    }
  }
  return out;
}

std::string encode_png_rgba(const std::vector<std::uint8_t>& rgba, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) throw AppError::io("cannot encode PNG");
  png_infop info = png_create_info_struct(png);
  std::string out;
  // With no error handler given, libpng reports a failure in the calls below by jumping back here,
  // where its structures are freed before the throw.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    throw AppError::io("cannot encode PNG");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t len) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), len);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<std::size_t>(y) * width * 4]));
  // Writes the closing chunk; the bytes in out are not a complete PNG before this.
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace qv::media
