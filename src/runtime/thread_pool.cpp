#include "runtime/thread_pool.h"

#include <algorithm>
#include <exception>

#include "runtime/log.h"
#include "runtime/threads.h"

namespace qv::runtime {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : min_threads_(min_threads == 0 ? 1 : min_threads),
      max_threads_(std::max(max_threads, min_threads == 0 ? std::size_t{1} : min_threads)),
      idle_timeout_(idle_timeout) {
  std::unique_lock lock(mu_);
  try {
    for (std::size_t i = 0; i < min_threads_; ++i) add_worker();
  } catch (...) {
    // The workers started so far end before the error leaves.
    stopping_ = true;
    auto started = std::move(threads_);
    lock.unlock();
    cv_.notify_all();
    for (auto& t : started) t.join();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mu_);
    idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
    stopping_ = true;
    // Taken under the lock together with stopping_: a worker that has not detached itself by
    // now never will, and is joined below.
    threads = std::move(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
  // A retired worker detached itself; it is done with the pool once it has counted itself out.
  std::unique_lock lock(mu_);
  gone_cv_.wait(lock, [this] { return live_ == 0; });
}

void ThreadPool::add_worker() {
  threads_.reserve(threads_.size() + 1);  // a started thread is never dropped unjoined
  threads_.push_back(start_thread("qv-worker", [this] { worker_loop(); }));
  ++live_;
  // Idle from its start: a task submitted before it first waits finds it rather than another.
  ++idle_;
}

void ThreadPool::submit(std::function<void()> task, std::function<void(const AppError&)> refused) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && live_ < max_threads_) {
    try {
      add_worker();
    } catch (const AppError& e) {
      log::lib()->error("no worker for a task: {}", e.display());
      if (refused) {
        // Nobody took it yet: the mutex has been held since it was queued.
        queue_.pop_back();
        lock.unlock();
        refused(e);
        return;
      }
    }
  }
  lock.unlock();
  cv_.notify_one();
}

void ThreadPool::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t ThreadPool::workers() {
  std::lock_guard lock(mu_);
  return live_;
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    const bool woke = cv_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_ && queue_.empty()) break;
    if (!woke) {
      if (live_ > min_threads_) {
        // An extra worker idle for long ends, and takes its thread out of the pool so that its
        // stack is released at once rather than at the pool's end.
        const auto self = std::find_if(threads_.begin(), threads_.end(),
                                       [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
        if (self != threads_.end()) {
          self->detach();
          threads_.erase(self);
        }
        break;
      }
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::lib()->error("task failed: {}", e.what());
    } catch (...) {
      log::lib()->error("task failed with an unknown exception");
    }
    // The task's captures go before the count says the pool is idle.
    task = nullptr;
    lock.lock();
    --running_;
    ++idle_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
  --idle_;
  --live_;
  // Notified under the lock: the destructor cannot run past its wait, and destroy the condition,
  // before this call is done with it.
  gone_cv_.notify_all();
}

}  // namespace qv::runtime
