#pragma once
// Time seams: the current UTC time (RFC 3339 text for the catalog), a monotonic clock and the time
// since boot, all replaceable in tests.
#include <chrono>
#include <memory>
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

// "2026-12-16T07:56:22.123456+00:00": UTC, offset +00:00, 6-digit fraction; sorts in time order.
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string now_rfc3339();

}  // namespace qv::runtime
