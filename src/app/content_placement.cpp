/*
 * Rounds incoming bounds to whole pixels, compares them with the last ones under the mutex, and
 * calls the layout callback only on a change.
 */
#include "app/content_placement.h"

#include <algorithm>
#include <cmath>

namespace qv::app {

ContentBounds whole_bounds(double x, double y, double width, double height) {
  // Far beyond any screen, and inside what an int holds.
  constexpr double kLimit = 1 << 24;
  auto whole = [&](double v) {
    // NaN and infinities become 0. Clamping comes before the cast, so 1e12 gives 16777216 instead
    // of overflowing an int.
    return std::isfinite(v) ? static_cast<int>(std::lround(std::clamp(v, -kLimit, kLimit))) : 0;
  };
  return {whole(x), whole(y), std::max(whole(width), 0), std::max(whole(height), 0)};
}

ContentPlacement::ContentPlacement(Layout layout, ContentBounds placed)
    : layout_(std::move(layout)), placed_(placed) {}

void ContentPlacement::set_bounds(double x, double y, double width, double height) {
  const ContentBounds next = whole_bounds(x, y, width, height);
  {
    std::lock_guard lock(mu_);
    if (next == placed_) return;
    placed_ = next;
  }
  // std::mutex is not recursive: unlocked here, the callback may call placed().
  if (layout_) layout_(next);
}

void ContentPlacement::reset(const ContentBounds& placed) {
  std::lock_guard lock(mu_);
  placed_ = placed;
}

ContentBounds ContentPlacement::placed() const {
  std::lock_guard lock(mu_);
  return placed_;
}

}  // namespace qv::app
