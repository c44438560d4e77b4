#include "media/image_format.h"

#include <cstring>

namespace qv::media {

namespace {
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
}  // namespace

ImageFormat sniff_image_format(Bytes bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageFormat::Jpeg;
  if (bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0)
    return ImageFormat::Png;
  return ImageFormat::Unknown;
}

void walk_jpeg_segments(Bytes jpeg, const std::function<bool(std::uint8_t, Bytes)>& visit) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
  std::size_t pos = 2;
  for (;;) {
    if (pos >= jpeg.size() || jpeg[pos] != 0xFF) return;
    while (pos < jpeg.size() && jpeg[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= jpeg.size()) return;
    const std::uint8_t marker = jpeg[pos++];
    if (marker == 0xD9 || marker == 0x00) return;
    // Markers without a length: TEM, RSTn and a stray SOI.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (jpeg.size() - pos < 2) return;
    const std::size_t length = (std::size_t(jpeg[pos]) << 8) | jpeg[pos + 1];
    if (length < 2 || length > jpeg.size() - pos) return;
    if (!visit(marker, jpeg.subspan(pos + 2, length - 2))) return;
    if (marker == 0xDA) return;
    pos += length;
  }
}

void walk_png_chunks(Bytes png, const std::function<bool(std::string_view, Bytes)>& visit) {
  if (sniff_image_format(png) != ImageFormat::Png) return;
  std::size_t pos = sizeof kPngSignature;
  while (png.size() - pos >= 12) {
    const std::uint64_t length = be32(png.data() + pos);
    if (length > png.size() - pos - 12) return;
    const std::string_view type(reinterpret_cast<const char*>(png.data() + pos + 4), 4);
    if (!visit(type, png.subspan(pos + 8, length))) return;
    if (type == "IEND") return;
    pos += 12 + length;
  }
}

bool jpeg_has_multiple_scans(Bytes jpeg) {
  bool progressive = false;
  int frame_components = -1;
  int scan_components = -1;
  walk_jpeg_segments(jpeg, [&](std::uint8_t marker, Bytes payload) {
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC); the progressive ones are C2, C6, CA, CE.
    if (frame_components < 0 && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
        marker != 0xCC) {
      progressive = (marker & 0x03) == 0x02;
      // precision, height and width, then the component count
      if (payload.size() >= 6) frame_components = payload[5];
      return !progressive;
    }
    if (marker == 0xDA) {
      if (!payload.empty()) scan_components = payload[0];
      return false;
    }
    return true;
  });
  // A file whose scan header is missing or unreadable fails in the decoder before any buffer.
  return progressive || (frame_components > 0 && scan_components >= 0 && scan_components < frame_components);
}

}  // namespace qv::media
