#pragma once
// An elastic worker pool for the asynchronous commands and blocking work (scans, file checks,
// previews, media requests). It keeps `min_threads` workers and starts another whenever every
// worker is busy, up to `max_threads`, so that commands waiting on the network cannot starve the
// rest. An extra worker idle for `idle_timeout` ends, and its thread is gone with it: a burst of
// slow calls leaves no threads, stacks or mappings behind. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "error/app_error.h"

namespace qv::runtime {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t min_threads = 4, std::size_t max_threads = 256,
                      std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  // Waits for queued and running tasks, then for every worker to end.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `task` on a worker. A task that throws is caught and logged; the pool goes on.
  //
  // When every worker is busy and the system refuses another thread, `refused` (when given) runs
  // on the calling thread with that error (AppError::Io) and `task` is dropped unrun; without
  // `refused` the task waits for the next free worker.
  void submit(std::function<void()> task, std::function<void(const AppError&)> refused = {});
  // Blocks until no task is queued or running.
  void wait_idle();
  // Workers alive, busy or idle.
  std::size_t workers();

 private:
  void worker_loop();
  // Starts one more worker; mu_ held. Throws AppError::Io when the system refuses.
  void add_worker();

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::condition_variable gone_cv_;  // a worker ended
  std::deque<std::function<void()>> queue_;
  // Every worker that has not ended on its own; a retiring extra worker detaches itself from here.
  std::vector<std::thread> threads_;
  std::size_t min_threads_;
  std::size_t max_threads_;
  std::chrono::milliseconds idle_timeout_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace qv::runtime
