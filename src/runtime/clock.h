#pragma once
// Time seams: the current UTC time (RFC 3339 text for the catalog), a monotonic clock and the time
// since boot, all replaceable in tests, and the platform's clock as learnt from its answers.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now_utc() const { return std::chrono::system_clock::now(); }
  virtual std::chrono::steady_clock::time_point now_steady() const { return std::chrono::steady_clock::now(); }
  // Time since boot, sleep included, never set or stepped: the age of what expires in real time
  // (the monotonic clock stops while the machine sleeps).
  virtual std::chrono::nanoseconds since_boot() const;
};

// The process clock (real time).
std::shared_ptr<Clock> system_clock();

// The platform's clock as this computer knows it: a time the platform gave (the Date of an
// answer, a token's issue time), aged on the boot clock from then on. Tokens and presigned URLs
// expire on the platform's clock, while the local one may be hours off or step meanwhile. A time
// more than ten years from the local clock is garbage (a Date in 9999 or 1970, an "iat" at the
// end of the range) and is not taken. Thread-safe.
class PlatformClock {
 public:
  explicit PlatformClock(std::shared_ptr<Clock> local);
  // Takes `unix_seconds` as the platform's time now; false, and nothing learnt, when it lies out
  // of reach of the local clock.
  bool learn(std::int64_t unix_seconds);
  bool known() const;
  // Whole seconds since 1970 on the platform's clock; the local clock's while none was learnt.
  std::int64_t now_unix() const;
  std::chrono::system_clock::time_point now() const;
  // The local clock in whole seconds since 1970.
  std::int64_t local_unix() const;
  bool plausible(std::int64_t unix_seconds) const;

 private:
  struct Learnt {
    std::int64_t unix_seconds = 0;
    std::chrono::nanoseconds boot{0};
  };
  std::shared_ptr<Clock> local_;
  mutable std::mutex mu_;
  std::optional<Learnt> learnt_;
};

// "2026-12-16T07:56:22.123456+00:00": UTC, offset +00:00, 6-digit fraction; sorts in time order.
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string now_rfc3339();

}  // namespace qv::runtime
