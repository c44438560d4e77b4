#pragma once
// A wake-up notifier: notify() wakes one waiter, and a notification that finds no waiter is kept
// (one permit at most) for the next wait, so a wake-up sent just before the loop sleeps is not lost.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::runtime {

class Notify {
 public:
  void notify() {
    {
      std::lock_guard lock(mu_);
      permit_ = true;
    }
    cv_.notify_one();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return permit_; });
    permit_ = false;
  }
  // True when woken, false when the time ran out.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lock(mu_);
    const bool woke = cv_.wait_for(lock, d, [this] { return permit_; });
    if (woke) permit_ = false;
    return woke;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace qv::runtime
