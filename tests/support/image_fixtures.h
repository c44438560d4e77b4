#pragma once
// Image files made by the tests: JPEGs and PNGs from pixel arrays, EXIF blocks, and surgery on
// their headers (dimensions, truncation, extra chunks).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

using ByteVec = std::vector<std::uint8_t>;

struct Rgb {
  std::uint8_t r, g, b;
};

// 8-bit samples without row padding, 1 (grey), 3 (RGB) or 4 (RGBA) channels.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 3;
  ByteVec data;

  static Pixels filled(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint8_t value);
  // A w × h RGB image of four equal blocks: top-left, top-right, bottom-left, bottom-right.
  static Pixels quadrants(std::uint32_t w, std::uint32_t h, Rgb tl, Rgb tr, Rgb bl, Rgb br);
  Rgb rgb_at(std::uint32_t x, std::uint32_t y) const;
};

ByteVec make_jpeg(const Pixels& p, int quality = 95, bool progressive = false);
// A sequential (baseline) RGB JPEG whose three components are coded in three scans of their own,
// one after the other, rather than interleaved in one; 4:4:4, through libjpeg.
ByteVec make_scan_per_component_jpeg(const Pixels& p, int quality = 90);
// Via libpng's simplified writer; `format` is a PNG_FORMAT_* value matching p.channels.
ByteVec make_png(const Pixels& p, std::uint32_t format);
// A palette PNG whose single colour is `colour` with transparency `alpha` (a PLTE and a tRNS).
ByteVec make_palette_png(std::uint32_t w, std::uint32_t h, Rgb colour, std::uint8_t alpha);

// A TIFF block (as in EXIF, without the "Exif\0\0" prefix) whose IFD0 holds the given entries and
// whose optional IFD1 holds `ifd1`. Values of more than four bytes are placed after the IFDs.
struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::vector<std::uint32_t> values;  // each written in the type's size
};
ByteVec make_tiff(bool little_endian, const std::vector<TiffEntry>& ifd0, const std::vector<TiffEntry>& ifd1 = {});
ByteVec orientation_tiff(std::uint32_t orientation, bool little_endian = true);

// The JPEG with an APP1 segment ("Exif\0\0" + tiff) right after its SOI.
ByteVec with_exif(const ByteVec& jpeg, const ByteVec& tiff);
// The JPEG with an arbitrary segment right after its SOI.
ByteVec with_segment(const ByteVec& jpeg, std::uint8_t marker, const ByteVec& payload);
// The PNG with a chunk (correct CRC) right after IHDR, or right before IEND.
ByteVec with_png_chunk(const ByteVec& png, const std::string& type, const ByteVec& data, bool before_iend = false);
// The file with the image size in its header replaced (JPEG SOF or PNG IHDR, CRC fixed).
ByteVec with_declared_size(ByteVec file, std::uint32_t width, std::uint32_t height);

// Decoded data URL of a preview: its pixels (RGB or grey) and whether the JPEG is grey.
struct Decoded {
  Pixels pixels;
  bool grey = false;
};
Decoded decode_preview(const std::string& data_url);

void write_file(const std::filesystem::path& path, const ByteVec& bytes);

}  // namespace qv::test
