/*
 * Checks how the orientation tag is read, first from bare TIFF blocks and then from the JPEG and
 * PNG files that carry them. The two readers report a miss differently: tiff_orientation gives an
 * empty optional, while exif_orientation falls back to 1. The fixtures build valid blocks, and the
 * tests damage them at fixed offsets or by seeded random edits. The mutation test therefore has to
 * count successes by a different rule for each reader.
 */
#include "media/exif_orientation.h"

#include <png.h>

#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "support/image_fixtures.h"

namespace qv::media {
namespace {

using test::ByteVec;
using test::TiffEntry;

constexpr std::uint16_t kOrientation = 0x0112;
// A text entry ahead of the orientation tag, so the reader has to step over an entry. Its six
// bytes do not fit the four-byte value field and are stored elsewhere in the block.
const TiffEntry kMake{0x010F, 2, 6, {'Q', 'v', 'C', 'a', 'm', 0}};

TEST(TiffOrientation, ReadsOnlyAnUnsignedValueOfTheFirstDirectory) {
  ByteVec short_ifd = test::make_tiff(true, {kMake, {kOrientation, 3, 1, {6}}, {0x0132, 2, 4, {'2', '0', '2', 0}}});
  // Eight header bytes, two for the entry count, twelve for the kMake entry and six of the next
  // twelve: 28 bytes in all.
  short_ifd.resize(8 + 2 + 12 + 6);  // directory cut inside the orientation entry
  ByteVec far_value = test::make_tiff(false, {{kOrientation, 3, 3, {7, 1, 1}}});
  // The entry starts at 8 + 2 and its value field 8 bytes further on. The block is big-endian, so
  // byte 3 of that field is the lowest one, and the offset becomes at least 240 in a block far
  // shorter than that.
  far_value[8 + 2 + 8 + 3] = 0xF0;  // the values' offset points past the end
  ByteVec bad_magic = test::orientation_tiff(6);
  // Bytes 2 and 3 hold the number 42 in either byte order, so changing this one spoils it.
  bad_magic[2] = 43;
  ByteVec far_ifd = test::orientation_tiff(6);
  // Bytes 4 to 7 hold the offset of the first directory. 0xFF here makes it at least 255 in either
  // byte order.
  far_ifd[4] = 0xFF;

  const struct {
    const char* what;
    ByteVec tiff;
    // Empty means no usable tag. Values are not limited to 1 to 8 at this level: 40000 comes back
    // as it is.
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"little-endian short", test::orientation_tiff(6, true), 6},
      {"big-endian short", test::orientation_tiff(8, false), 8},
      {"byte", test::make_tiff(true, {{kOrientation, 1, 1, {3}}}), 3},
      {"long", test::make_tiff(false, {kMake, {kOrientation, 4, 1, {5}}}), 5},
      {"shorts stored away from the entry: the first", test::make_tiff(true, {{kOrientation, 3, 3, {7, 2, 2}}}), 7},
      {"two shorts inside the entry: the first", test::make_tiff(false, {{kOrientation, 3, 2, {2, 9}}}), 2},
      {"out-of-range value passed on", test::make_tiff(true, {{kOrientation, 3, 1, {40000}}}), 40000},
      {"first of two orientation tags", test::make_tiff(true, {{kOrientation, 3, 1, {4}}, {kOrientation, 3, 1, {5}}}), 4},
      {"signed short", test::make_tiff(true, {{kOrientation, 8, 1, {6}}}), std::nullopt},
      {"ASCII", test::make_tiff(true, {{kOrientation, 2, 2, {'6', 0}}}), std::nullopt},
      {"rational", test::make_tiff(true, {{kOrientation, 5, 1, {6, 1}}}), std::nullopt},
      {"empty value", test::make_tiff(true, {{kOrientation, 3, 0, {}}}), std::nullopt},
      {"only in the thumbnail's directory", test::make_tiff(true, {kMake}, {{kOrientation, 3, 1, {6}}}), std::nullopt},
      {"no orientation tag", test::make_tiff(true, {kMake}), std::nullopt},
      {"directory cut short", short_ifd, std::nullopt},
      {"value offset past the end", far_value, std::nullopt},
      {"not TIFF", bad_magic, std::nullopt},
      {"directory offset past the end", far_ifd, std::nullopt},
      {"empty", {}, std::nullopt},
      {"header only", ByteVec{'I', 'I', 42, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tiff_orientation(c.tiff), c.want) << c.what;
}

TEST(ExifOrientation, FindsTheBlockInJpegAndPng) {
  const auto jpeg = test::make_jpeg(test::Pixels::filled(8, 8, 3, 0));
  const auto png = test::make_png(test::Pixels::filled(8, 8, 3, 0), PNG_FORMAT_RGB);
  const auto tiff6 = test::orientation_tiff(6);
  // An APP1 payload that does not begin with the Exif signature, so the reader has to pass over it
  // and go on to the next APP1.
  ByteVec xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
  // An Exif segment behind the image data is not metadata of this image.
  const ByteVec with = test::with_exif(jpeg, tiff6);
  // Cuts out the inserted segment: it follows the two-byte start marker and holds 4 bytes of
  // marker and length, 6 of Exif signature, then the TIFF block.
  const ByteVec segment(with.begin() + 2, with.begin() + 2 + 4 + 6 + std::ptrdiff_t(tiff6.size()));
  // Leaves off the two-byte end marker, which is written back after the appended segment.
  ByteVec exif_after_scan(jpeg.begin(), jpeg.end() - 2);
  exif_after_scan.insert(exif_after_scan.end(), segment.begin(), segment.end());
  exif_after_scan.push_back(0xFF);
  exif_after_scan.push_back(0xD9);

  const struct {
    const char* what;
    ByteVec file;
    std::uint32_t want;
  } cases[] = {
      {"JPEG", test::with_exif(jpeg, tiff6), 6},
      {"JPEG with XMP in an earlier APP1", test::with_segment(test::with_exif(jpeg, tiff6), 0xE1, xmp), 6},
      {"JPEG with fill bytes before a marker", [&] {
         auto f = test::with_exif(jpeg, tiff6);
         f.insert(f.begin() + 2, 2, 0xFF);
         return f;
       }(), 6},
      {"JPEG without EXIF", jpeg, 1},
      {"JPEG with EXIF after the scan", exif_after_scan, 1},
      {"JPEG whose segment length runs past the end", ByteVec{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x'}, 1},
      {"PNG before the image data", test::with_png_chunk(png, "eXIf", tiff6), 6},
      {"PNG after the image data", test::with_png_chunk(png, "eXIf", test::orientation_tiff(3, false), true), 3},
      {"PNG without EXIF", png, 1},
      {"neither", ByteVec{'G', 'I', 'F', '8', '9', 'a'}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(exif_orientation(c.file), c.want) << c.what;
}

// Mutated EXIF blocks, alone and inside JPEG and PNG files: the reader must stay inside the bytes
// (the sanitizers check every access) and answer something for each.
TEST(ExifOrientation, SurvivesMutatedInput) {
  const auto jpeg = test::make_jpeg(test::Pixels::filled(8, 8, 3, 0));
  const auto png = test::make_png(test::Pixels::filled(8, 8, 3, 0), PNG_FORMAT_RGB);
  const std::vector<ByteVec> tiffs = {
      test::orientation_tiff(6, true),
      test::orientation_tiff(8, false),
      test::make_tiff(true, {kMake, {kOrientation, 3, 3, {7, 1, 1}}}, {{kOrientation, 4, 1, {2}}}),
  };
  // The three bare blocks come first and six files follow. The choice of reader below depends on
  // this order.
  std::vector<ByteVec> seeds = tiffs;
  for (const auto& t : tiffs) {
    seeds.push_back(test::with_exif(jpeg, t));
    seeds.push_back(test::with_png_chunk(png, "eXIf", t));
  }
  // The fixed seed repeats the same number sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::size_t(rng() % n); };
  std::size_t oriented = 0;
  for (int i = 0; i < 30000; ++i) {
    ByteVec b = seeds[std::size_t(i) % seeds.size()];
    const int edits = 1 + int(rng() % 6);
    // A cut can leave nothing, and the edits index into the block, so they stop once it is empty.
    for (int e = 0; e < edits && !b.empty(); ++e) {
      switch (rng() % 5) {
        case 0: b[pick(b.size())] ^= std::uint8_t(1u << (rng() % 8)); break;
        case 1: b[pick(b.size())] = (rng() & 1) ? 0xFF : 0x00; break;
        case 2: {  // a hostile 32-bit offset or count
          const std::size_t at = pick(b.size());
          for (std::size_t k = 0; k < 4 && at + k < b.size(); ++k) b[at + k] = std::uint8_t(rng());
          break;
        }
        case 3: b.resize(pick(b.size())); break;
        case 4: {
          const std::size_t at = pick(b.size());
          b.insert(b.begin() + std::ptrdiff_t(at), std::size_t(1 + rng() % 16), std::uint8_t(rng()));
          break;
        }
      }
    }
    const bool is_tiff = std::size_t(i) % seeds.size() < tiffs.size();
    // A file counts only when the answer is not 1, since 1 is also the answer when no tag is
    // found.
    if (is_tiff ? tiff_orientation(b).has_value() : exif_orientation(b) != 1) ++oriented;
  }
  // Most mutations leave the tag readable; a reader that gave up on everything would pass the
  // memory checks too.
  EXPECT_GT(oriented, 3000u);
}

}  // namespace
}  // namespace qv::media
