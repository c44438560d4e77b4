// JPEGs whose decoder must hold every coefficient: progressive files and sequential ones whose
// components come in scans of their own are held to the multi-scan limit, from their headers.
#include <gtest/gtest.h>

#include "error/app_error.h"
#include "media/image_format.h"
#include "media/preview_image.h"
#include "support/image_fixtures.h"

namespace qv::media {
namespace {

using test::ByteVec;
using test::Pixels;

std::string preview_error(const ByteVec& file, const PreviewLimits& limits) {
  try {
    make_preview_jpeg(Bytes(file), 64, limits);
  } catch (const AppError& e) {
    return e.what();
  }
  return "(previewed)";
}

std::uint8_t frame_marker(const ByteVec& jpeg) {
  std::uint8_t found = 0;
  walk_jpeg_segments(Bytes(jpeg), [&](std::uint8_t marker, Bytes) {
    if (marker >= 0xC0 && marker <= 0xC2) found = marker;
    return found == 0;
  });
  return found;
}

TEST(MultiScanJpeg, ComponentsInSeparateScansAreHeldToTheMultiScanLimit) {
  const auto scene = Pixels::quadrants(64, 48, {200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {240, 240, 240});
  const ByteVec interleaved = test::make_jpeg(scene, 90);
  const ByteVec progressive = test::make_jpeg(scene, 90, true);
  const ByteVec separate = test::make_scan_per_component_jpeg(scene);
  // The fixture is what it claims: a baseline frame, not a progressive one.
  ASSERT_EQ(frame_marker(separate), 0xC0);
  EXPECT_FALSE(jpeg_has_multiple_scans(Bytes(interleaved)));
  EXPECT_TRUE(jpeg_has_multiple_scans(Bytes(progressive)));
  EXPECT_TRUE(jpeg_has_multiple_scans(Bytes(separate)));

  // Within the limits each is previewed, the separate scans with their colours.
  const PreviewLimits defaults;
  for (const auto* file : {&interleaved, &progressive, &separate}) EXPECT_EQ(preview_error(*file, defaults), "(previewed)");
  const Image decoded = decode_image(Bytes(separate), [](Size full) { return full; }, defaults);
  ASSERT_EQ(decoded.width, 64u);
  EXPECT_NEAR(decoded.pixels[(8 * 64 + 8) * 3], 200, 8);
  EXPECT_NEAR(decoded.pixels[(8 * 64 + 8) * 3 + 1], 30, 8);

  // One pixel over the multi-scan limit: both kinds of multi-scan file are refused, the
  // interleaved one is not.
  PreviewLimits tight;
  tight.max_multi_scan_pixels = 64 * 48 - 1;
  EXPECT_EQ(preview_error(interleaved, tight), "(previewed)");
  EXPECT_EQ(preview_error(progressive, tight), "image too large: 64 x 48 pixels");
  EXPECT_EQ(preview_error(separate, tight), "image too large: 64 x 48 pixels");

  // At the default limits, a large one is refused from its header before anything is decoded.
  EXPECT_EQ(preview_error(test::with_declared_size(separate, 15800, 15800), defaults),
            "image too large: 15800 x 15800 pixels");
}

TEST(MultiScanJpeg, HeadersThatEndEarlyAreNotMultiScan) {
  const ByteVec separate = test::make_scan_per_component_jpeg(Pixels::filled(16, 16, 3, 90));
  // Where the frame header ends and the first scan header starts in the fixture.
  std::size_t frame_end = 0, scan_start = 0;
  walk_jpeg_segments(Bytes(separate), [&](std::uint8_t marker, Bytes payload) {
    const auto at = static_cast<std::size_t>(payload.data() - separate.data());
    if (marker == 0xC0) frame_end = at + payload.size();
    if (marker == 0xDA) scan_start = at - 4;  // its marker and length come first
    return marker != 0xDA;
  });
  ASSERT_GT(frame_end, 0u);
  ASSERT_GT(scan_start, frame_end);
  ASSERT_TRUE(jpeg_has_multiple_scans(Bytes(separate)));
  // The frame is known but its first scan is not: nothing says more than one scan, and the decoder
  // fails on such a file before it holds any coefficient.
  for (std::size_t n : {std::size_t(0), std::size_t(20), frame_end, scan_start, scan_start + 2, scan_start + 4})
    EXPECT_FALSE(jpeg_has_multiple_scans(Bytes(separate.data(), n))) << n;
}

}  // namespace
}  // namespace qv::media
