#include "app/content_placement.h"

#include <algorithm>
#include <cmath>

namespace qv::app {

ContentBounds whole_bounds(double x, double y, double width, double height) {
  // Far beyond any screen, and inside what an int holds.
  constexpr double kLimit = 1 << 24;
  auto whole = [&](double v) {
    return std::isfinite(v) ? static_cast<int>(std::lround(std::clamp(v, -kLimit, kLimit))) : 0;
  };
  return {whole(x), whole(y), std::max(whole(width), 0), std::max(whole(height), 0)};
}

bool ContentPlacement::place(const ContentBounds& next) {
  if (next == placed_) return false;
  placed_ = next;
  return true;
}

}  // namespace qv::app
