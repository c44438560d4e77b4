// The progress emission's throttle under a held clock, and the engine's own counters.
#include "upload/progress.h"

#include <gtest/gtest.h>

#include <atomic>

#include "error/app_error.h"
#include "support/recording_emitter.h"
#include "upload/engine.h"

namespace qv::upload {
namespace {

using namespace std::chrono_literals;
using test::RecordingEmitter;

// Monotonic time that moves only when the test says so.
class HeldClock : public runtime::Clock {
 public:
  std::chrono::steady_clock::time_point now_steady() const override { return base_ + offset_.load(); }
  void advance(std::chrono::milliseconds d) { offset_ = offset_.load() + d; }

 private:
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::atomic<std::chrono::nanoseconds> offset_{0ns};
};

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

TEST_F(ProgressTest, ARequestOwedLaterGoesOutThenTheEarliestWinning) {
  auto p = progress();
  p->request_at(clock->now_steady() + 500ms);
  p->request_at(clock->now_steady() + 200ms);
  p->request_at(clock->now_steady() + 900ms);
  p->drain();
  EXPECT_EQ(sent(), 0u);
  clock->advance(200ms);
  ASSERT_TRUE(emitter->wait_for("upload://progress", [](const auto& ev) { return ev.size() == 1; }));
  clock->advance(1s);  // the later ones were folded into it
  p->request_at(clock->now_steady() - 1ms);  // already due: at once
  ASSERT_TRUE(emitter->wait_for("upload://progress", [](const auto& ev) { return ev.size() == 2; }));
  p->drain();
  EXPECT_EQ(sent(), 2u);
}

TEST(EngineCounters, SpeedAverageFollowsTheSamples) {
  Engine e(nullptr, nullptr, nullptr, Timings{}, 1);
  e.record_upload(0, 1s);
  e.record_upload(1048576, 0ns);
  EXPECT_EQ(e.speed_mbps(), 0.0);
  e.record_upload(10 * 1048576, 2s);  // the first sample stands as it is
  EXPECT_DOUBLE_EQ(e.speed_mbps(), 5.0);
  e.record_upload(1048576, 1s);
  EXPECT_DOUBLE_EQ(e.speed_mbps(), 0.3 * 1.0 + 0.7 * 5.0);
  e.record_upload(0, 1s);
  EXPECT_DOUBLE_EQ(e.speed_mbps(), 0.3 * 1.0 + 0.7 * 5.0);
}

// Once nothing runs and nothing has finished for the hold, nothing moves: the figure reads 0, and
// the next upload starts the average afresh instead of blending into a rate of long ago.
TEST(EngineCounters, SpeedAverageGoesQuietWhenNothingMoves) {
  auto clock = std::make_shared<HeldClock>();
  Timings t;
  t.speed_hold = 5s;
  Engine e(nullptr, nullptr, nullptr, t, 1, clock);
  e.record_upload(10 * 1048576, 2s);
  clock->advance(4999ms);
  EXPECT_DOUBLE_EQ(e.speed_mbps(), 5.0);
  clock->advance(1ms);
  EXPECT_EQ(e.speed_mbps(), 0.0);
  e.record_upload(1048576, 1s);
  EXPECT_DOUBLE_EQ(e.speed_mbps(), 1.0);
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
