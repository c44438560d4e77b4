#pragma once
// Monotonic time that moves only when the test says so.
#include <atomic>
#include <chrono>

#include "runtime/clock.h"

namespace qv::upload::testing {

class HeldClock : public runtime::Clock {
 public:
  std::chrono::steady_clock::time_point now_steady() const override { return base_ + offset_.load(); }
  void advance(std::chrono::nanoseconds d) { offset_ = offset_.load() + d; }

 private:
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::atomic<std::chrono::nanoseconds> offset_{std::chrono::nanoseconds(0)};
};

}  // namespace qv::upload::testing
