#pragma once
// Time seams: the current UTC time (RFC 3339 text for the catalog) and a monotonic clock, both
// replaceable in tests.
#include <chrono>
#include <memory>
#include <string>

namespace qv::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now_utc() const { return std::chrono::system_clock::now(); }
  virtual std::chrono::steady_clock::time_point now_steady() const { return std::chrono::steady_clock::now(); }
};

// The process clock (real time).
std::shared_ptr<Clock> system_clock();

// "2026-12-16T07:56:22.123456+00:00": UTC, offset +00:00, 6-digit fraction; sorts in time order.
std::string rfc3339(std::chrono::system_clock::time_point t);
std::string now_rfc3339();

}  // namespace qv::runtime
