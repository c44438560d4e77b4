#include "runtime/thread_pool.h"

#include <chrono>
#include <exception>

#include <spdlog/spdlog.h>

namespace qv::runtime {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads)
    : min_threads_(min_threads == 0 ? 1 : min_threads), max_threads_(max_threads < min_threads ? min_threads : max_threads) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < min_threads_; ++i) {
    ++live_;
    threads_.emplace_back([this] { worker_loop(); });
  }
}

ThreadPool::~ThreadPool() {
  {
    std::unique_lock lock(mu_);
    idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void ThreadPool::submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && live_ < max_threads_) {
    ++live_;
    threads_.emplace_back([this] { worker_loop(); });
  }
  cv_.notify_one();
}

void ThreadPool::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    const bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_ && queue_.empty()) break;
    if (!woke) {
      // Idle for long: extra workers leave (their std::thread stays joinable until shutdown).
      if (live_ > min_threads_) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      spdlog::error("task failed: {}", e.what());
    } catch (...) {
      spdlog::error("task failed with an unknown exception");
    }
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
  --live_;
}

}  // namespace qv::runtime
