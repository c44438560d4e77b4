#pragma once
// Starting a thread on a call's road. A system out of threads, or of address space for another
// stack, refuses with std::system_error, and a refusal left to unwind through a std::thread
// still being set up ends the process; start_thread makes it an error of the call instead.
#include <cstddef>
#include <functional>
#include <thread>

namespace qv::runtime {

// Starts a thread running `body`, named `name` (at most 15 characters) when given. Throws
// AppError::Io "could not start a thread: {}" with the system's reason when the thread cannot be
// created; `body` then never runs.
std::thread start_thread(const char* name, std::function<void()> body);

// For tests: after the next `after` calls of start_thread, `count` calls fail as a system out of
// threads does (EAGAIN). Replaces any earlier setting.
void refuse_thread_starts(std::size_t count, std::size_t after = 0);
// Refusals set by refuse_thread_starts and not yet met.
std::size_t thread_start_refusals_left();

}  // namespace qv::runtime
