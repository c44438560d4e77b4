/*
 * Renders the icon at 32 pixels and checks alpha bytes: clear at two opposite corners, opaque at
 * the top middle and the centre.
 */
#include "media/app_icon.h"

#include <gtest/gtest.h>

namespace qv::media {
namespace {

TEST(AppIcon, CornersAreClearAndTheMiddleIsDrawn) {
  const auto px = render_app_icon(32);
  ASSERT_EQ(px.size(), 32u * 32 * 4);
  auto alpha = [&](int x, int y) { return px[(static_cast<std::size_t>(y) * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 2), 255);
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
}  // namespace qv::media
