#pragma once
// The GTK main loop owns every widget and web view; other threads reach them only through these.
#include <functional>
#include <future>
#include <type_traits>

namespace qv::shell {

// Records the calling thread as the main thread; called once by run().
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the main thread later, in posting order. Safe from any thread.
void post_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for its result (or its exception). On the main thread
// itself it runs at once. Never call it from a thread the main thread may be waiting for.
template <typename F>
auto call_main_wait(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_main([promise, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace qv::shell
