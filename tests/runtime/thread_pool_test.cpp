#include "runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "error/app_error.h"
#include "runtime/threads.h"
#include "support/thread_refusals.h"

namespace qv::runtime {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::size_t mapping_count() {
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

// Polls `done` for up to 20 s (a loaded machine is slow; nothing here measures speed).
template <typename F>
bool eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A burst of slow calls, all in at once: each takes a worker of its own until they all have one.
void burst(ThreadPool& pool, int calls) {
  std::atomic<int> started{0};
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  for (int i = 0; i < calls; ++i)
    pool.submit([&started, go] {
      ++started;
      go.wait();
    });
  ASSERT_TRUE(eventually([&] { return started.load() == calls; }));
  EXPECT_EQ(pool.workers(), static_cast<std::size_t>(calls)) << "every slow call has a worker of its own";
  release.set_value();
  pool.wait_idle();
}

TEST(ThreadPool, RetiredWorkersLeaveNoThreadsOrMappingsBehind) {
  const auto threads = thread_count() + 2;
  ThreadPool pool(2, 256, 50ms);
  // The idle level first: one burst warms the allocator's and the C library's caches (a few
  // freed stacks are kept for reuse), then the level is the one every burst returns to.
  burst(pool, 48);
  ASSERT_TRUE(eventually([&] { return pool.workers() == 2 && thread_count() == threads; }));
  const auto maps = mapping_count();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    burst(pool, 48);
    ASSERT_TRUE(eventually([&] { return pool.workers() == 2; }));
    EXPECT_TRUE(eventually([&] { return thread_count() == threads; })) << thread_count() << " threads, " << threads
                                                                         << " before";
    // A retired worker that stayed joinable kept its stack (two mappings) until the pool's end.
    EXPECT_TRUE(eventually([&] { return mapping_count() <= maps + 8; }))
        << mapping_count() << " mappings, " << maps << " before";
  }
}

TEST(ThreadPool, AThreadTheSystemRefusesFailsTheTaskNotTheProcess) {
  test::ThreadStartRefusals refusals;
  ThreadPool pool(1, 4, 50ms);
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<bool> busy{false};
  pool.submit([&busy, go] {
    busy = true;
    go.wait();
  });
  ASSERT_TRUE(eventually([&] { return busy.load(); }));

  // With a refusal handler, the task is dropped and the handler hears why.
  refusals.refuse(1);
  std::atomic<bool> ran{false};
  std::string reason;
  pool.submit([&ran] { ran = true; }, [&reason](const AppError& e) { reason = e.display(); });
  EXPECT_EQ(reason, "io error: could not start a thread: Resource temporarily unavailable");
  EXPECT_EQ(refusals.left(), 0u);

  // Without one, it waits for the busy worker.
  refusals.refuse(1);
  std::atomic<bool> waited{false};
  pool.submit([&waited] { waited = true; });
  EXPECT_EQ(refusals.left(), 0u);
  EXPECT_FALSE(waited.load());
  release.set_value();
  pool.wait_idle();
  EXPECT_TRUE(waited.load());
  EXPECT_FALSE(ran.load());

  // A pool that cannot start all of its first workers fails to be made, and leaves none running.
  const auto threads = thread_count();
  refusals.refuse(1, 2);
  try {
    ThreadPool partial(3, 4);
    ADD_FAILURE() << "expected a refusal";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads; }));
}

}  // namespace
}  // namespace qv::runtime
