/*
 * Reads real, monotonic and boot time, and derives the platform's time from one learnt sample.
 * learn() stores the platform's seconds together with the boot time of that moment, and now_unix()
 * adds the boot time passed since. The mutex guards only that pair; the clocks themselves are read
 * outside it.
 */
#include "runtime/clock.h"

#include <cstdio>
#include <ctime>

namespace qv::runtime {

std::chrono::nanoseconds Clock::since_boot() const {
  timespec ts{};
  // The fallback does not count sleep, so ages measured with it may come out short.
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<Clock>();
  return clock;
}

namespace {
constexpr std::int64_t kPlatformReachSeconds = 10LL * 366 * 24 * 3600;
}  // namespace

PlatformClock::PlatformClock(std::shared_ptr<Clock> local) : local_(local ? std::move(local) : system_clock()) {}

std::int64_t PlatformClock::local_unix() const {
  return std::chrono::duration_cast<std::chrono::seconds>(local_->now_utc().time_since_epoch()).count();
}

bool PlatformClock::plausible(std::int64_t unix_seconds) const {
  const std::int64_t local = local_unix();
  // The reach is applied to the local time, not to a difference from `unix_seconds`, which could
  // overflow for an extreme input.
  return unix_seconds >= local - kPlatformReachSeconds && unix_seconds <= local + kPlatformReachSeconds;
}

bool PlatformClock::learn(std::int64_t unix_seconds) {
  if (!plausible(unix_seconds)) return false;
  const auto boot = local_->since_boot();
  std::lock_guard l(mu_);
  learnt_ = Learnt{unix_seconds, boot};
  return true;
}

bool PlatformClock::known() const {
  std::lock_guard l(mu_);
  return learnt_.has_value();
}

std::int64_t PlatformClock::now_unix() const {
  std::optional<Learnt> known;
  {
    std::lock_guard l(mu_);
    known = learnt_;
  }
  if (!known) return local_unix();
  // Learnt 1000 at boot second 50 and asked at 80.9, the age is cut to 30 and the answer is 1030.
  const auto aged = std::chrono::duration_cast<std::chrono::seconds>(local_->since_boot() - known->boot);
  return known->unix_seconds + aged.count();
}

std::chrono::system_clock::time_point PlatformClock::now() const {
  return std::chrono::system_clock::time_point(std::chrono::seconds(now_unix()));
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  long frac = static_cast<long>(us % 1000000);
  // Before 1970 the remainder is negative: -1 µs becomes second -1 with fraction 999999, so the
  // fraction never prints a sign.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string now_rfc3339() { return rfc3339(std::chrono::system_clock::now()); }

}  // namespace qv::runtime
