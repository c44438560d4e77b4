#include "runtime/threads.h"

#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>

#include "error/app_error.h"

namespace qv::runtime {

namespace {
std::mutex g_mu;
std::size_t g_allowed = 0;  // starts that pass before the refusals
std::size_t g_refusals = 0;

bool take_refusal() {
  std::lock_guard lock(g_mu);
  if (g_refusals == 0) return false;
  if (g_allowed > 0) {
    --g_allowed;
    return false;
  }
  --g_refusals;
  return true;
}
}  // namespace

std::thread start_thread(const char* name, std::function<void()> body) {
  try {
    if (take_refusal()) throw std::system_error(EAGAIN, std::generic_category(), "thread creation refused");
    return std::thread([name, body = std::move(body)] {
      if (name) pthread_setname_np(pthread_self(), name);
      body();
    });
  } catch (const std::system_error& e) {
    throw AppError::io("could not start a thread: " + e.code().message());
  } catch (const std::bad_alloc&) {
    throw AppError::io("could not start a thread: out of memory");
  }
}

void refuse_thread_starts(std::size_t count, std::size_t after) {
  std::lock_guard lock(g_mu);
  g_refusals = count;
  g_allowed = count > 0 ? after : 0;
}

std::size_t thread_start_refusals_left() {
  std::lock_guard lock(g_mu);
  return g_refusals;
}

}  // namespace qv::runtime
