/*
 * Finds the EXIF block in a JPEG or PNG and reads one tag from its first directory.
 * exif_orientation chains the two steps: find_exif returns a view into the caller's bytes, and
 * tiff_orientation parses it through TiffReader. Offsets inside the block count from the TIFF
 * header, so the prefix has to be cut off first. An empty view fails the first size check and ends
 * as orientation 1.
 */
#include "media/exif_orientation.h"

#include <cstring>

namespace qv::media {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

bool has_exif_prefix(Bytes b) { return b.size() >= 6 && std::memcmp(b.data(), kExifPrefix, 6) == 0; }

class TiffReader {
 public:
  TiffReader(Bytes b, bool little) : b_(b), little_(little) {}
  bool fits(std::uint64_t offset, std::uint64_t length) const {
    // Subtracting instead of adding keeps a huge offset from wrapping round; the first test keeps
    // the subtraction from going below zero.
    return offset <= b_.size() && length <= b_.size() - offset;
  }
  // Callers check fits() first.
  std::uint16_t u16(std::size_t off) const {
    return little_ ? std::uint16_t(b_[off] | (b_[off + 1] << 8)) : std::uint16_t((b_[off] << 8) | b_[off + 1]);
  }
  std::uint32_t u32(std::size_t off) const {
    // The bytes are widened to 32 bits unsigned first, as shifting an int by 24 could reach its
    // sign bit.
    const std::uint32_t a = b_[off], b = b_[off + 1], c = b_[off + 2], d = b_[off + 3];
    return little_ ? (a | (b << 8) | (c << 16) | (d << 24)) : ((a << 24) | (b << 16) | (c << 8) | d);
  }
  std::uint8_t u8(std::size_t off) const { return b_[off]; }

 private:
  Bytes b_;
  bool little_;
};

}  // namespace

std::optional<std::uint32_t> tiff_orientation(Bytes tiff) {
  if (tiff.size() < 8) return std::nullopt;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') little = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M') little = false;
  else return std::nullopt;
  const TiffReader r(tiff, little);
  if (r.u16(2) != 42) return std::nullopt;
  const std::uint32_t ifd0 = r.u32(4);
  if (!r.fits(ifd0, 2)) return std::nullopt;
  const std::uint16_t count = r.u16(ifd0);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes long and follow the two-byte count: with ifd0 = 8 they start at 10, 22,
    // 34.
    const std::uint64_t entry = std::uint64_t(ifd0) + 2 + 12ull * i;
    if (!r.fits(entry, 12)) return std::nullopt;
    if (r.u16(entry) != kOrientationTag) continue;
    // An entry holds the tag at 0, the type at 2, the value count at 4 and the value or its offset
    // at 8. The first entry with the tag decides the result, even when its type is unusable.
    const std::uint16_t type = r.u16(entry + 2);
    const std::uint32_t n = r.u32(entry + 4);
    std::uint32_t size;
    switch (type) {
      case 1: size = 1; break;  // BYTE
      case 3: size = 2; break;  // SHORT
      case 4: size = 4; break;  // LONG
      default: return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    // Values of up to four bytes sit in the entry itself; larger arrays at an offset. Only the
    // first value is needed, so only it has to be inside the block.
    std::uint64_t at = entry + 8;
    // One SHORT takes 2 bytes and is read in place; three take 6, so the field holds an offset.
    // The product is 64-bit because a count of 0x40000000 LONGs would wrap to 0 in 32 bits.
    if (std::uint64_t(n) * size > 4) {
      at = r.u32(entry + 8);
      if (!r.fits(at, size)) return std::nullopt;
    }
    switch (size) {
      case 1: return r.u8(at);
      case 2: return r.u16(at);
      default: return r.u32(at);
    }
  }
  return std::nullopt;
}

Bytes find_exif(Bytes file) {
  Bytes found;
  switch (sniff_image_format(file)) {
    case ImageFormat::Jpeg:
      walk_jpeg_segments(file, [&](std::uint8_t marker, Bytes payload) {
        if (marker != 0xE1 || !has_exif_prefix(payload)) return true;  // XMP shares APP1
        found = payload.subspan(6);
        return false;
      });
      break;
    case ImageFormat::Png:
      walk_png_chunks(file, [&](std::string_view type, Bytes data) {
        if (type != "eXIf") return true;
        // Some writers keep the JPEG-style prefix in the chunk.
        found = has_exif_prefix(data) ? data.subspan(6) : data;
        return false;
      });
      break;
    case ImageFormat::Unknown:
      break;
  }
  return found;
}

std::uint32_t exif_orientation(Bytes file) { return tiff_orientation(find_exif(file)).value_or(1); }

}  // namespace qv::media
