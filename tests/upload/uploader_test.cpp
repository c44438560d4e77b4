/*
 * Checks the uploader's speed average, the throttling of its progress events and the signal sent
 * on sign-in, using real clocks and short sleeps. In the progress tests a queue callback builds a
 * snapshot, the uploader turns it into an event, and a recording emitter keeps the payload and
 * time for the assertions. The callback captures the queue's shared pointer by value, so the queue
 * lives as long as the callback does.
 */
#include "upload/uploader.h"

#include <gtest/gtest.h>

#include <thread>

#include "error/app_error.h"
#include "support/recording_emitter.h"

namespace qv::upload {
namespace {

using namespace std::chrono_literals;
using test::RecordingEmitter;

Timings fast_timings() {
  Timings t;
  t.progress_min_window = 100ms;
  return t;
}

// A queue whose one job carries a counter in its file name, so an event shows which snapshot it
// was built from.
struct CountingQueue {
  // Atomic because the trailing progress event is built while the test thread is only waiting, so
  // the callback can run on another thread.
  std::atomic<int> taken{0};
  std::atomic<bool> fail{false};
  std::size_t padding = 0;
  ProgressSnapshot operator()() {
    // Throws before the counter moves, so a failed call uses up no number.
    if (fail) throw AppError::db("disk I/O error");
    ProgressSnapshot s;
    types::JobDto j;
    j.filename = std::to_string(++taken);
    j.abs_path = std::string(padding, 'x');
    s.jobs.push_back(j);
    return s;
  }
};

TEST(UploaderSpeed, AverageFollowsTheSamples) {
  Uploader up(nullptr, [] { return ProgressSnapshot{}; }, fast_timings(), 1);
  // A sample with no bytes or no elapsed time must leave the average alone; the second would
  // otherwise divide by zero.
  up.record_upload(0, 1s);
  up.record_upload(1048576, 0ns);
  EXPECT_EQ(up.speed_mbps(), 0.0);
  up.record_upload(10 * 1048576, 2s);  // first sample stands as it is
  EXPECT_DOUBLE_EQ(up.speed_mbps(), 5.0);
  // 1 MiB in 1 s is 1.0, weighted 0.3 against the earlier 5.0 at 0.7, which gives 3.8.
  up.record_upload(1048576, 1s);
  EXPECT_DOUBLE_EQ(up.speed_mbps(), 0.3 * 1.0 + 0.7 * 5.0);
  up.record_upload(0, 1s);
  EXPECT_DOUBLE_EQ(up.speed_mbps(), 0.3 * 1.0 + 0.7 * 5.0);
}

TEST(UploaderProgress, UnforcedCallsInsideTheWindowAreDropped) {
  auto emitter = std::make_shared<RecordingEmitter>();
  auto queue = std::make_shared<CountingQueue>();
  Uploader up(emitter, [queue] { return (*queue)(); }, fast_timings(), 1);
  up.emit_progress(false);
  up.emit_progress(false);
  // Outlasts the 100 ms window, so a second event that was merely delayed would be counted below.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(emitter->count("upload://progress"), 1u);
  up.emit_progress(false);  // a new window
  EXPECT_EQ(emitter->count("upload://progress"), 2u);
}

TEST(UploaderProgress, ForcedBurstCollapsesIntoOneTrailingEventWithTheLatestQueue) {
  auto emitter = std::make_shared<RecordingEmitter>();
  auto queue = std::make_shared<CountingQueue>();
  Uploader up(emitter, [queue] { return (*queue)(); }, fast_timings(), 1);
  for (int i = 0; i < 50; ++i) up.emit_progress(true);
  ASSERT_TRUE(emitter->wait_for("upload://progress", [](const auto& ev) { return ev.size() >= 2; }));
  // Leaves time for a surplus third event to arrive before the exact count is checked.
  std::this_thread::sleep_for(300ms);
  const auto ev = emitter->events("upload://progress");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_GE(ev[1].at - ev[0].at, 50ms);  // the window, less the first event's own snapshot
  // The trailing event reads the queue when it leaves, not when it was asked for.
  EXPECT_EQ(ev[1].payload["jobs"][0]["filename"], std::to_string(queue->taken.load()));
  EXPECT_EQ(ev[1].payload["in_flight"], 0);
}

TEST(UploaderProgress, WindowGrowsWithThePayload) {
  auto emitter = std::make_shared<RecordingEmitter>();
  auto queue = std::make_shared<CountingQueue>();
  queue->padding = 2'000'000;  // ~2 MB a payload: at 1 MB/s the window is ~2 s
  Timings t = fast_timings();
  t.progress_bytes_per_sec = 1'000'000;
  Uploader up(emitter, [queue] { return (*queue)(); }, t, 1);
  up.emit_progress(true);
  up.emit_progress(true);
  // The trailing event is due only after about 2 s, hence the generous limit.
  ASSERT_TRUE(emitter->wait_for("upload://progress", [](const auto& ev) { return ev.size() >= 2; }, 10s));
  const auto ev = emitter->events("upload://progress");
  EXPECT_GE(ev[1].at - ev[0].at, 1s);  // far above the 100 ms floor
}

TEST(UploaderProgress, FailedSnapshotSendsNothing) {
  auto emitter = std::make_shared<RecordingEmitter>();
  auto queue = std::make_shared<CountingQueue>();
  queue->fail = true;
  Uploader up(emitter, [queue] { return (*queue)(); }, fast_timings(), 1);
  // The snapshot's exception must stay inside this call, or the test fails here.
  up.emit_progress(true);
  EXPECT_EQ(emitter->count("upload://progress"), 0u);
}

TEST(UploaderFlags, SigningInWakesTheLoop) {
  Uploader up(nullptr, [] { return ProgressSnapshot{}; }, fast_timings(), 2);
  EXPECT_FALSE(up.is_signed_in());
  EXPECT_FALSE(up.wake_notifier().wait_for(1ms));
  // Setting the flag to the value it already has must not signal the loop.
  up.set_signed_in(false);
  EXPECT_FALSE(up.wake_notifier().wait_for(1ms));
  up.set_signed_in(true);
  EXPECT_TRUE(up.is_signed_in());
  EXPECT_TRUE(up.wake_notifier().wait_for(1ms));
  EXPECT_EQ(up.upload_slots().available(), 2u);
}

}  // namespace
}  // namespace qv::upload
