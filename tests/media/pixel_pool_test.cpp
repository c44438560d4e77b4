#include <gtest/gtest.h>

#include "media/preview_image.h"

namespace qv::media {
namespace {

TEST(PixelPool, HandsOutTheSmallestKeptRoomThatFits) {
  PixelPool pool;
  auto small = pool.take(1000), large = pool.take(5000);
  EXPECT_EQ(small.size(), 1000u);
  const auto* small_at = small.data();
  const auto* large_at = large.data();
  pool.give_back(std::move(large));
  pool.give_back(std::move(small));

  auto a = pool.take(800);
  EXPECT_EQ(a.data(), small_at);
  EXPECT_EQ(a.size(), 800u);
  auto b = pool.take(1200);  // the small one is out; the large one fits
  EXPECT_EQ(b.data(), large_at);
  EXPECT_EQ(b.size(), 1200u);
  auto c = pool.take(100);  // nothing left: new room
  EXPECT_EQ(c.size(), 100u);
  EXPECT_EQ(pool.kept_bytes(), 0u);

  // A buffer handed back short is kept whole, and a larger take within its room reuses it.
  pool.give_back(std::move(b));
  EXPECT_EQ(pool.kept_bytes(), 5000u);
  EXPECT_EQ(pool.take(5000).data(), large_at);
}

TEST(PixelPool, KeepsTheSmallestWithinItsLimits) {
  PixelPool pool;
  for (std::size_t n = 1; n <= PixelPool::kKeptBuffers + 2; ++n) pool.give_back(std::vector<std::uint8_t>(n * 100));
  EXPECT_EQ(pool.kept_bytes(), 100u * (PixelPool::kKeptBuffers * (PixelPool::kKeptBuffers + 1) / 2));

  PixelPool bytes;
  bytes.give_back(std::vector<std::uint8_t>(PixelPool::kKeptBytes + 1));
  EXPECT_EQ(bytes.kept_bytes(), 0u);
  bytes.give_back(std::vector<std::uint8_t>(PixelPool::kKeptBytes / 2));
  bytes.give_back(std::vector<std::uint8_t>(PixelPool::kKeptBytes / 2 + 1));  // over the sum: the larger goes
  EXPECT_EQ(bytes.kept_bytes(), PixelPool::kKeptBytes / 2);
}

}  // namespace
}  // namespace qv::media
