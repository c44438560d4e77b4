#pragma once
// An elastic worker pool for the asynchronous commands and blocking work (scans, file checks,
// previews, media requests). It keeps `min_threads` workers and starts another whenever every
// worker is busy, up to `max_threads`, so that commands waiting on the network cannot starve the
// rest. Extra workers leave after being idle for a while. Thread-safe.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::runtime {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t min_threads = 4, std::size_t max_threads = 256);
  ~ThreadPool();  // waits for queued and running tasks
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `task` on a worker. A task that throws is caught and logged; the pool goes on.
  void submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void wait_idle();

 private:
  void worker_loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t min_threads_;
  std::size_t max_threads_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace qv::runtime
