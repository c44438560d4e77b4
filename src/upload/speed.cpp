#include "upload/speed.h"

#include <algorithm>

namespace qv::upload {

SpeedMeter::SpeedMeter(std::chrono::milliseconds window, std::shared_ptr<runtime::Clock> clock)
    : clock_(std::move(clock)),
      bucket_(std::max<std::chrono::steady_clock::duration>(window / kBuckets, std::chrono::milliseconds(1))),
      epoch_(clock_->now_steady()) {}

std::int64_t SpeedMeter::index_of(std::chrono::steady_clock::time_point t) const {
  return t < epoch_ ? 0 : static_cast<std::int64_t>((t - epoch_) / bucket_);
}

void SpeedMeter::add(std::uint64_t bytes) noexcept {
  if (bytes == 0) return;
  const auto now = clock_->now_steady();
  const auto k = index_of(now);
  std::lock_guard lock(mu_);
  if (last_index_ < 0 || k - last_index_ >= kBuckets) moving_since_ = now;
  auto& b = ring_[static_cast<std::size_t>(k % kBuckets)];
  if (b.index != k) b = {k, 0};
  b.bytes += bytes;
  last_index_ = std::max(last_index_, k);
}

double SpeedMeter::mib_per_sec() {
  const auto now = clock_->now_steady();
  const auto k = index_of(now);
  std::lock_guard lock(mu_);
  std::uint64_t bytes = 0;
  for (const auto& b : ring_)
    if (b.index > k - kBuckets && b.index <= k) bytes += b.bytes;
  if (bytes == 0) return 0.0;
  const auto window_start = epoch_ + bucket_ * (k - kBuckets + 1);
  const auto span = std::max(now - std::max(window_start, moving_since_), bucket_);
  return static_cast<double>(bytes) / 1048576.0 / std::chrono::duration<double>(span).count();
}

std::optional<std::chrono::steady_clock::time_point> SpeedMeter::quiet_at() {
  const auto now = clock_->now_steady();
  std::lock_guard lock(mu_);
  if (last_index_ < 0) return std::nullopt;
  const auto quiet = epoch_ + bucket_ * (last_index_ + kBuckets);
  if (now >= quiet) return std::nullopt;
  return quiet;
}

}  // namespace qv::upload
