#pragma once
// The rate at which the queue's bytes move: what every running upload sent over the last
// `window`, in MiB per second (1 MiB = 1,048,576 bytes), counted in ten buckets of a tenth of the
// window each. Once nothing has moved for the window it reads 0.
//
// Thread rules: add() is called by the sending threads (the transport's progress reports, see
// api::SentMeter); every member may be called from any thread. Time comes from the Clock.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "api/transport.h"
#include "runtime/clock.h"

namespace qv::upload {

class SpeedMeter final : public api::SentMeter {
 public:
  SpeedMeter(std::chrono::milliseconds window, std::shared_ptr<runtime::Clock> clock);

  void add(std::uint64_t bytes) noexcept override;
  double mib_per_sec();
  // When the figure reads 0 unless more bytes move; none when it reads 0 already.
  std::optional<std::chrono::steady_clock::time_point> quiet_at();

 private:
  static constexpr std::int64_t kBuckets = 10;
  struct Bucket {
    std::int64_t index = -1;
    std::uint64_t bytes = 0;
  };
  std::int64_t index_of(std::chrono::steady_clock::time_point t) const;

  std::shared_ptr<runtime::Clock> clock_;
  const std::chrono::steady_clock::duration bucket_;
  const std::chrono::steady_clock::time_point epoch_;

  std::mutex mu_;
  std::array<Bucket, kBuckets> ring_{};
  std::int64_t last_index_ = -1;  // the bucket of the latest bytes
  // The first bytes after a spell without any: the window does not reach back past them.
  std::chrono::steady_clock::time_point moving_since_{};
};

}  // namespace qv::upload
