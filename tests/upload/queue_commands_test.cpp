// The queue commands through the dispatcher, over the engine and a real catalog.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "commands/queue.h"
#include "support/command_harness.h"
#include "upload/rig.h"

namespace qv::upload::testing {
namespace {

using test::Answer;

// The queue commands over the rig's catalog, client and engine.
struct Commands : test::CommandHarness {
  explicit Commands(Rig& rig) {
    state->db = rig.db;
    state->api = rig.api;
    state->uploader = rig.engine;
    state->emitter = rig.emitter;
    commands::register_queue_commands(*dispatcher);
  }
};

std::vector<std::string> states(Rig& rig) {
  std::vector<std::string> out;
  for (const auto& j : rig.db->list_jobs()) out.push_back(j.state);
  return out;
}

TEST(QueueCommands, ChangingCommandsAnswerNullWakeTheLoopAndForceAnEvent) {
  Rig rig;
  Commands cmd(rig);
  const auto done = rig.queue(rig.file("done.jpg", 10), "ev-e");
  ASSERT_TRUE(rig.run_one());
  const auto failed = rig.queue(rig.file("fail.jpg", 10), "ev-f");
  rig.platform.script("POST", "/events/{}/media/upload-url", {Answer::json(404, {})});
  ASSERT_TRUE(rig.run_one());
  const auto pending = rig.queue(rig.file("pend.jpg", 10), "ev-e");
  ASSERT_EQ(states(rig), (std::vector<std::string>{"done", "failed", "pending"}));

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
    const auto before = rig.emitter->count("upload://progress");
    EXPECT_EQ(cmd.ok(s.name, s.args), nullptr);
    EXPECT_EQ(states(rig), s.after);
    EXPECT_EQ(rig.engine->wake_notifier().wait_for(0ms), s.wakes);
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
  rig.platform.script_storage("PUT", "/objects/*", {Answer::delayed(300ms)});
  rig.start_loop();
  ASSERT_TRUE(rig.platform.wait_for([](const auto& log) { return !log.empty() && log.back().method == "PUT"; }));
  EXPECT_EQ(cmd.ok("remove_job", {{"jobId", id}}), nullptr);
  EXPECT_EQ(rig.job(id).state, "uploading");
  ASSERT_TRUE(rig.wait_settled());
  EXPECT_EQ(rig.job(id).state, "done");
}

TEST(QueueCommands, PauseWhileJobsRunLetsThemFinishAndClaimsNoMore) {
  Rig rig(fast_timings(), 2);
  Commands cmd(rig);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(rig.queue(rig.file("p" + std::to_string(i) + ".jpg", 100)));
  rig.platform.script_storage("PUT", "/objects/*", {Answer::delayed(300ms), Answer::delayed(300ms)});
  rig.start_loop();
  ASSERT_TRUE(rig.platform.wait_for([](const auto& log) {
    int puts = 0;
    for (const auto& r : log) puts += r.method == "PUT";
    return puts == 2;
  }));
  EXPECT_EQ(cmd.ok("pause_uploads"), nullptr);
  ASSERT_TRUE(rig.wait_settled());
  ASSERT_TRUE(rig.loop_looked_again());
  EXPECT_EQ(states(rig), (std::vector<std::string>{"done", "done", "paused", "paused", "paused"}));
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 2u);

  EXPECT_EQ(cmd.ok("resume_uploads"), nullptr);
  ASSERT_TRUE(rig.wait_settled());
  EXPECT_EQ(states(rig), std::vector<std::string>(5, "done"));
}

}  // namespace
}  // namespace qv::upload::testing
