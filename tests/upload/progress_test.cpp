// The progress emission's throttle under a held clock, and the engine's own counters.
#include "upload/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "error/app_error.h"
#include "support/recording_emitter.h"
#include "upload/engine.h"
#include "upload/held_clock.h"
#include "upload/speed.h"

namespace qv::upload {
namespace {

using namespace std::chrono_literals;
using test::RecordingEmitter;

using testing::HeldClock;

// A queue whose one job carries a counter in its file name, so an event shows which payload it
// was built from.
struct CountingQueue {
  std::atomic<int> taken{0};
  std::atomic<bool> fail{false};
  std::size_t padding = 0;
  types::UploadProgress operator()() {
    if (fail) throw AppError::db("disk I/O error");
    types::UploadProgress p;
    types::JobDto j;
    j.filename = std::to_string(++taken);
    j.abs_path = std::string(padding, 'x');
    p.jobs.push_back(j);
    return p;
  }
};

struct ProgressTest : ::testing::Test {
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<CountingQueue> queue = std::make_shared<CountingQueue>();
  std::shared_ptr<HeldClock> clock = std::make_shared<HeldClock>();
  std::unique_ptr<Progress> progress(std::chrono::milliseconds window = 100ms, std::uint64_t rate = 3'000'000) {
    const auto text = [q = queue] {
      std::string out;
      types::JsonWriter w(out);
      (*q)().write_json(w);
      return out;
    };
    return std::make_unique<Progress>(emitter, text, window, rate, clock);
  }
  std::size_t sent() { return emitter->count("upload://progress"); }
};

TEST_F(ProgressTest, UnforcedRequestsInsideTheWindowAreDropped) {
  auto p = progress();
  p->request(false);
  p->drain();
  p->request(false);
  p->drain();
  EXPECT_EQ(sent(), 1u);
  clock->advance(100ms);  // a new window
  p->request(false);
  p->drain();
  EXPECT_EQ(sent(), 2u);
}

TEST_F(ProgressTest, ForcedBurstCollapsesIntoOneTrailingEventWithTheLatestQueue) {
  auto p = progress();
  for (int i = 0; i < 50; ++i) p->request(true);
  p->drain();
  EXPECT_EQ(sent(), 1u);  // the rest wait for the window
  clock->advance(99ms);
  p->request(true);
  p->drain();
  EXPECT_EQ(sent(), 1u);
  clock->advance(1ms);
  ASSERT_TRUE(emitter->wait_for("upload://progress", [](const auto& ev) { return ev.size() == 2; }));
  p->drain();
  EXPECT_EQ(sent(), 2u);
  // The trailing event read the queue when it left, not when it was asked for.
  EXPECT_EQ(emitter->events("upload://progress")[1].payload["jobs"][0]["filename"], "2");
}

TEST_F(ProgressTest, SendNowGoesOutInsideTheWindow) {
  auto p = progress();
  p->request(true);
  p->drain();
  p->send_now();
  p->drain();
  EXPECT_EQ(sent(), 2u);
  p->request(true);  // the window starts again from the last event
  p->drain();
  EXPECT_EQ(sent(), 2u);
}

TEST_F(ProgressTest, WindowGrowsWithThePayload) {
  queue->padding = 100'000;  // ~100 kB a payload: at 200 kB/s the window is ~0.5 s
  auto p = progress(10ms, 200'000);
  p->request(true);
  p->drain();
  clock->advance(400ms);  // far above the floor, still inside the grown window
  p->request(true);
  p->drain();
  EXPECT_EQ(sent(), 1u);
  clock->advance(150ms);
  ASSERT_TRUE(emitter->wait_for("upload://progress", [](const auto& ev) { return ev.size() == 2; }));
}

TEST_F(ProgressTest, FailedPayloadSendsNothingAndStopEndsIt) {
  auto p = progress();
  queue->fail = true;
  p->send_now();
  p->drain();
  EXPECT_EQ(sent(), 0u);
  queue->fail = false;
  p->stop();
  p->send_now();  // ignored once stopped
  p->drain();
  EXPECT_EQ(sent(), 0u);
}

// Every time an event is owed at gets one, in time order, however the requests came in. drain()
// returns once the thread waits for the next owed time, so the clock moves only after it has
// looked.
TEST_F(ProgressTest, EveryRequestOwedLaterGetsItsEventInTimeOrder) {
  auto p = progress();
  const auto start = clock->now_steady();
  p->request_at(start + 500ms);
  p->request_at(start + 200ms);
  p->request_at(start + 900ms);
  p->drain();
  EXPECT_EQ(sent(), 0u);
  std::size_t expected = 0;
  for (const auto step : {200ms, 300ms, 400ms}) {
    clock->advance(step);
    ++expected;
    ASSERT_TRUE(emitter->wait_for("upload://progress", [&](const auto& ev) { return ev.size() == expected; }));
    p->drain();
    EXPECT_EQ(sent(), expected);
  }
  // Each read the queue when its time came.
  const auto events = emitter->events("upload://progress");
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i].payload["jobs"][0]["filename"], std::to_string(i + 1));
  clock->advance(1s);
  p->request_at(clock->now_steady() - 1ms);  // already due: at once
  ASSERT_TRUE(emitter->wait_for("upload://progress", [](const auto& ev) { return ev.size() == 4; }));
  // Times the clock passed at once are served by one event.
  p->request_at(clock->now_steady() + 100ms);
  p->request_at(clock->now_steady() + 150ms);
  p->drain();
  clock->advance(200ms);
  ASSERT_TRUE(emitter->wait_for("upload://progress", [](const auto& ev) { return ev.size() == 5; }));
  p->drain();
  EXPECT_EQ(sent(), 5u);
}

// Sixteen uploads at once, each sending 1 MiB a second in steps of 100 ms from threads of their
// own: the speed is the rate the queue's bytes move, 16 MiB/s, not the rate of one upload.
TEST(SpeedMeterTest, SixteenUploadsAtOnceReadAsTheRateTheBytesMove) {
  auto clock = std::make_shared<HeldClock>();
  SpeedMeter meter(5s, clock);
  EXPECT_EQ(meter.mib_per_sec(), 0.0);
  EXPECT_FALSE(meter.quiet_at());
  // Each step the clock moves 100 ms and every upload sends its 0.1 MiB.
  auto run = [&](int steps) {
    std::barrier sync(17);
    std::vector<std::thread> uploads;
    for (int u = 0; u < 16; ++u)
      uploads.emplace_back([&] {
        for (int s = 0; s < steps; ++s) {
          sync.arrive_and_wait();
          for (int chunk = 0; chunk < 4; ++chunk) meter.add(1048576 / 40);
          sync.arrive_and_wait();
        }
      });
    for (int s = 0; s < steps; ++s) {
      clock->advance(100ms);
      sync.arrive_and_wait();
      sync.arrive_and_wait();
    }
    for (auto& t : uploads) t.join();
  };
  // While the window fills, and once the bytes have moved for longer than it.
  for (const int steps : {30, 70}) {
    run(steps);
    EXPECT_NEAR(meter.mib_per_sec(), 16.0, 1.0) << steps;
  }
  // Half as many uploads: the figure follows within the window.
  for (int i = 0; i < 50; ++i) {
    clock->advance(100ms);
    for (int u = 0; u < 8; ++u) meter.add(1048576 / 10);
  }
  EXPECT_NEAR(meter.mib_per_sec(), 8.0, 0.5);
}

TEST(SpeedMeterTest, ReadsZeroOnceNothingHasMovedForTheWindow) {
  auto clock = std::make_shared<HeldClock>();
  SpeedMeter meter(5s, clock);
  meter.add(0);
  EXPECT_FALSE(meter.quiet_at());
  meter.add(10 * 1048576);
  clock->advance(2s);
  EXPECT_DOUBLE_EQ(meter.mib_per_sec(), 5.0);  // 10 MiB since the bytes began to move, 2 s ago
  const auto quiet = meter.quiet_at();
  ASSERT_TRUE(quiet);
  clock->advance(*quiet - clock->now_steady() - 1ms);
  EXPECT_GT(meter.mib_per_sec(), 0.0);
  clock->advance(1ms);
  EXPECT_EQ(meter.mib_per_sec(), 0.0);
  EXPECT_FALSE(meter.quiet_at());
  // Moving again after the quiet spell: measured from the new start, not from long ago.
  meter.add(1048576);
  clock->advance(1s);
  EXPECT_DOUBLE_EQ(meter.mib_per_sec(), 1.0);
}

TEST(EngineCounters, SigningInWakesTheLoop) {
  Engine e(nullptr, nullptr, nullptr, Timings{}, 2);
  EXPECT_FALSE(e.is_signed_in());
  EXPECT_FALSE(e.wake_notifier().wait_for(1ms));
  e.set_signed_in(false);
  EXPECT_FALSE(e.wake_notifier().wait_for(1ms));
  e.set_signed_in(true);
  EXPECT_TRUE(e.is_signed_in());
  EXPECT_TRUE(e.wake_notifier().wait_for(1ms));
  EXPECT_EQ(e.upload_slots().available(), 2u);
}

}  // namespace
}  // namespace qv::upload
