#pragma once
// Turning a JPEG or PNG held in memory into a small upright JPEG: decoded at a reduced scale where
// the target size allows, its EXIF orientation applied, fitted into a square and encoded at
// quality 75. Every step is bounded by PreviewLimits, so an absurd or hostile file fails with a
// clear text instead of exhausting memory. Failures throw AppError::msg with the decoder's or
// encoder's text. Pure functions; safe from any number of threads at once.
#include <cstdint>
#include <functional>
#include <vector>

#include "media/image_format.h"

namespace qv::media {

struct PreviewLimits {
  std::uint64_t max_file_bytes = 314'572'800;  // 300 MiB; a larger file is refused unread
  std::uint32_t max_edge = 8192;               // the largest square asked for
  std::uint64_t max_image_pixels = 250'000'000;  // declared size, any format
  // A JPEG coded in several scans (progressive, or sequential with its components in separate
  // scans) makes the decoder hold every DCT coefficient of the image (2 bytes a sample).
  std::uint64_t max_multi_scan_pixels = 100'000'000;
  std::uint64_t max_decoded_pixels = 100'000'000;  // the buffer decoded into, after scaling
  unsigned max_running = 4;                       // previews working at once
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// 8-bit samples, rows without padding; 1 channel (grey) or 3 (RGB).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::vector<std::uint8_t> pixels;
};

// The size of a width × height image fitted into a max_edge square, aspect kept: each side scaled
// by the smaller of max_edge / width and max_edge / height (above 1 for small images), rounded
// half away from zero, at least 1.
Size fit_in_square(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge);

// Throws the "maxEdge … is too large" error when max_edge is above the limit.
void check_max_edge(std::uint32_t max_edge, const PreviewLimits& limits);

// Pixel buffers kept from one preview for the next, so that its images are written into memory
// that is already mapped: a fresh megabyte costs 256 page faults, and on a busy virtual machine
// those take about as long as decoding into it. Which worker runs a preview, and what the
// allocator did with the last one's memory, then no longer matter. Keeps at most kKeptBuffers
// buffers of kKeptBytes in all. Not thread-safe: one preview uses a pool at a time.
class PixelPool {
 public:
  // Room for `n` bytes, holding whatever it held before.
  std::vector<std::uint8_t> take(std::size_t n);
  void give_back(std::vector<std::uint8_t>&& buffer);
  std::size_t kept_bytes() const;

  static constexpr std::size_t kKeptBuffers = 4;
  static constexpr std::size_t kKeptBytes = 64u << 20;

 private:
  std::vector<std::vector<std::uint8_t>> kept_;
};

// Decodes a JPEG or PNG, recognised from its content. `min_size_for(full size)` says how large
// the result must stay at least; a JPEG is decoded at the smallest DCT scale that keeps it.
// Alpha is dropped (not blended), 16-bit samples are reduced to 8, palettes expanded.
Image decode_image(Bytes bytes, const std::function<Size(Size full)>& min_size_for, const PreviewLimits& limits);

// Fast averaging resize (area average when shrinking, linear when enlarging).
Image resize_image(const Image& src, Size size);

// Turns the image upright for an EXIF orientation; 1 and values outside 2..8 leave it as it is.
Image orient_image(Image src, std::uint32_t orientation);

std::vector<std::uint8_t> encode_jpeg(const Image& image, int quality);

// The whole preview: orientation, decode, fit into max_edge, JPEG at quality 75. The images on
// the way are taken from `pool` and given back to it.
std::vector<std::uint8_t> make_preview_jpeg(Bytes bytes, std::uint32_t max_edge, const PreviewLimits& limits,
                                            PixelPool& pool);
std::vector<std::uint8_t> make_preview_jpeg(Bytes bytes, std::uint32_t max_edge, const PreviewLimits& limits);

}  // namespace qv::media
