// The queue commands through the dispatcher, over the engine and a real catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <thread>

#include "app/dispatcher.h"
#include "commands/queue.h"
#include "support/command_harness.h"
#include "upload/rig.h"

namespace qv::upload::testing {
namespace {

using test::Answer;

// The queue commands over the rig's catalog, client and engine.
struct Commands : test::CommandHarness {
  // The harness state is pointed at the rig's own catalog, client, engine and emitter, so what a
  // command does can be read back through the rig.
  explicit Commands(Rig& rig) {
    state->db = rig.db;
    state->api = rig.api;
    state->uploader = rig.engine;
    state->emitter = rig.emitter;
    commands::register_queue_commands(*dispatcher);
  }
};

// One state per job, in the order the catalog lists them. Callers compare by position, so a test
// whose outcome order is not fixed has to sort first.
std::vector<std::string> states(Rig& rig) {
  std::vector<std::string> out;
  for (const auto& j : rig.db->list_jobs()) out.push_back(j.state);
  return out;
}

// The loop is never started here: attempts run only through run_one on this thread, so a job a
// command sets to "pending" stays so and the states can be compared exactly.
TEST(QueueCommands, ChangingCommandsAnswerNullWakeTheLoopAndForceAnEvent) {
  Rig rig;
  Commands cmd(rig);
  const auto done = rig.queue(rig.file("done.jpg", 10), "ev-e");
  ASSERT_TRUE(rig.run_one());
  const auto failed = rig.queue(rig.file("fail.jpg", 10), "ev-f");
  // A 404 is not retryable, so this one attempt ends in "failed" instead of going back to
  // "pending". The job sits in its own event, which lets clear_completed be tried on an event with
  // nothing done.
  rig.platform.script("POST", "/events/{}/media/upload-url", {Answer::json(404, {})});
  ASSERT_TRUE(rig.run_one());
  const auto pending = rig.queue(rig.file("pend.jpg", 10), "ev-e");
  ASSERT_EQ(states(rig), (std::vector<std::string>{"done", "failed", "pending"}));

  // The steps build on each other: each starts from the queue the one before left, so their order
  // matters. Retrying a pending or done job changes no state but still wakes the loop. Clearing
  // "ev-f" removes nothing, since its job failed and the done one belongs to "ev-e"; a null event
  // clears the done job wherever it is.
  const struct {
    const char* name;
    nlohmann::json args;
    bool wakes;
    std::vector<std::string> after;
  } steps[] = {
      {"retry_job", {{"jobId", pending}}, true, {"done", "failed", "pending"}},
      {"retry_job", {{"jobId", done}}, true, {"done", "failed", "pending"}},
      {"remove_job", {{"jobId", "no-such-job"}}, false, {"done", "failed", "pending"}},
      {"pause_uploads", {}, false, {"done", "failed", "paused"}},
      {"pause_uploads", {}, false, {"done", "failed", "paused"}},
      {"clear_completed", {{"eventId", "ev-f"}}, false, {"done", "failed", "paused"}},
      {"clear_completed", {{"eventId", nullptr}}, false, {"failed", "paused"}},
      {"resume_uploads", {}, true, {"failed", "pending"}},
      {"resume_uploads", {}, true, {"failed", "pending"}},
      {"retry_failed", {}, true, {"pending", "pending"}},
      {"remove_job", {{"jobId", failed}}, false, {"pending"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " " + s.args.dump());
    (void)rig.engine->wake_notifier().wait_for(0ms);
    // Any wake left over was consumed just above, and the events are counted before the command
    // runs, so both checks below see only this step's effect.
    const auto before = rig.emitter->count("upload://progress");
    EXPECT_EQ(cmd.ok(s.name, s.args), nullptr);
    EXPECT_EQ(states(rig), s.after);
    EXPECT_EQ(rig.engine->wake_notifier().wait_for(0ms), s.wakes);
    // Events are throttled (20 ms window in the rig) and may leave after the command has answered,
    // so this waits for one more than before.
    EXPECT_TRUE(rig.emitter->wait_for("upload://progress", [&](const auto& ev) { return ev.size() > before; }));
  }
  EXPECT_FALSE(rig.engine->paused());
  const auto listed = cmd.ok("upload_queue");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["filename"], "pend.jpg");
  EXPECT_EQ(listed[0]["state"], "pending");
  EXPECT_EQ(cmd.ok("upload_queue_event", {{"eventId", "ev-e"}}).size(), 1u);
  EXPECT_EQ(cmd.ok("upload_queue_event", {{"eventId", "ev-nobody"}}), nlohmann::json::array());
}

TEST(QueueCommands, RemoveLeavesARunningJobAlone) {
  Rig rig;
  Commands cmd(rig);
  const auto id = rig.queue(rig.file("run.jpg", 10));
  // The delayed answer keeps the job "uploading" long enough for the removal to arrive in the
  // middle of its attempt.
  rig.platform.script_storage("PUT", "/objects/*", {Answer::delayed(300ms)});
  rig.start_loop();
  ASSERT_TRUE(rig.platform.wait_for([](const auto& log) { return !log.empty() && log.back().method == "PUT"; }));
  EXPECT_EQ(cmd.ok("remove_job", {{"jobId", id}}), nullptr);
  EXPECT_EQ(rig.job(id).state, "uploading");
  ASSERT_TRUE(rig.wait_settled());
  EXPECT_EQ(rig.job(id).state, "done");
}

// What the pause holds is listed "paused", in the answer and in the progress event, also the jobs
// that arrive after it (an import, a retried failure): nothing in the queue says "pending" while
// nothing will start.
TEST(QueueCommands, PauseLetsRunningJobsFinishAndListsWhatItHoldsAsPaused) {
  // Two slots, so both files are in flight together when the pause comes.
  Rig rig(fast_timings(), 2);
  Commands cmd(rig);
  for (int i = 0; i < 2; ++i) rig.queue(rig.file("p" + std::to_string(i) + ".jpg", 100));
  auto refused = Answer::json(500, {});
  refused.stall_before_answer = 300ms;
  rig.platform.script_storage("PUT", "/objects/*", {Answer::delayed(300ms), refused});
  rig.start_loop();
  // Pausing before both PUTs have arrived could hold back a job that had not started, and the
  // states below would differ.
  ASSERT_TRUE(rig.platform.wait_for([](const auto& log) {
    int puts = 0;
    for (const auto& r : log) puts += r.method == "PUT";
    return puts == 2;
  }));
  EXPECT_EQ(cmd.ok("pause_uploads"), nullptr);
  ASSERT_TRUE(rig.wait_settled());
  // A job counts as settled when paused, so settling alone does not show that the loop leaves it
  // alone. This makes the loop look at the queue once more while the pause holds.
  ASSERT_TRUE(rig.loop_looked_again());
  auto held = states(rig);
  // Either file may draw the 500, so the order of the two states is not fixed.
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"done", "paused"}));  // the 500 was parked for a retry

  const auto card = rig.file("card.jpg", 100);
  rig.engine->enqueue({{card, "card.jpg", "jpg", 100, "ev-1", "Event ev-1", "batch", std::nullopt}});
  ASSERT_TRUE(rig.loop_looked_again());
  const auto listed = cmd.ok("upload_queue");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2]["filename"], "card.jpg");
  EXPECT_EQ(listed[2]["state"], "paused");
  EXPECT_EQ(cmd.ok("upload_queue_event", {{"eventId", "ev-1"}})[2]["state"], "paused");
  const auto paused_in = [](const nlohmann::json& jobs) {
    int n = 0;
    for (const auto& j : jobs) n += j["state"] == "paused";
    return n;
  };
  EXPECT_EQ(paused_in(listed), 2);
  // Only the newest event is judged, because earlier ones were built from a queue without the
  // third job.
  ASSERT_TRUE(rig.emitter->wait_for("upload://progress", [&](const auto& events) {
    if (events.empty()) return false;
    const auto& jobs = events.back().payload["jobs"];
    return jobs.size() == 3 && paused_in(jobs) == 2;
  }));
  // One upload URL for each of the two first files: card.jpg has not begun, and the parked job has
  // not tried again.
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 2u);

  EXPECT_EQ(cmd.ok("resume_uploads"), nullptr);
  // The rig's retry delay is capped at 0 s, so the parked job is due as soon as the pause ends.
  ASSERT_TRUE(rig.wait_settled());
  EXPECT_EQ(states(rig), std::vector<std::string>(3, "done"));
}

// Pause and Resume pressed at once, on two workers, again and again: whichever lands last, the
// engine and the catalog agree on it. A file queued afterwards shows what the catalog holds.
TEST(QueueCommands, PauseAndResumeAtOnceLeaveTheEngineAndTheCatalogAgreeing) {
  Rig rig;
  for (int round = 0; round < 300; ++round) {
    // A fresh barrier each round releases both threads together, so either call may land last.
    std::barrier start(2);
    std::thread pausing([&] {
      start.arrive_and_wait();
      rig.engine->pause();
    });
    std::thread resuming([&] {
      start.arrive_and_wait();
      rig.engine->resume();
    });
    pausing.join();
    resuming.join();
    // Queued only after both threads have joined, so its state shows the pause as the catalog
    // finally holds it.
    const auto id = rig.queue(rig.file("f" + std::to_string(round) + ".jpg", 10));
    const bool held = rig.job(id).state == "paused";
    ASSERT_EQ(rig.engine->paused(), held) << "round " << round;
    // Jobs from earlier rounds are still listed, as no loop runs to claim them, and they must all
    // have followed the last call too.
    for (const auto& j : rig.db->list_jobs()) ASSERT_EQ(j.state, held ? "paused" : "pending") << "round " << round;
  }
}

}  // namespace
}  // namespace qv::upload::testing
