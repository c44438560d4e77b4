#pragma once
// Thread starts refused for the length of one test. Whatever a test sets through it is undone when
// it goes, also when a failed assertion ends the test early, so that no later test of the program
// meets a system that refuses threads.
#include <cstddef>

#include "runtime/threads.h"

namespace qv::test {

class ThreadStartRefusals {
 public:
  ThreadStartRefusals() = default;
  // As refuse(count, after).
  explicit ThreadStartRefusals(std::size_t count, std::size_t after = 0) { refuse(count, after); }
  ~ThreadStartRefusals() { runtime::refuse_thread_starts(0); }
  ThreadStartRefusals(const ThreadStartRefusals&) = delete;
  ThreadStartRefusals& operator=(const ThreadStartRefusals&) = delete;

  // After the next `after` starts, `count` starts fail as on a system out of threads; replaces
  // an earlier setting (runtime::refuse_thread_starts).
  void refuse(std::size_t count, std::size_t after = 0) { runtime::refuse_thread_starts(count, after); }
  void clear() { runtime::refuse_thread_starts(0); }
  std::size_t left() const { return runtime::thread_start_refusals_left(); }
};

}  // namespace qv::test
