// The headless host at the system's thread limit. Its standard output is the reply channel, so a
// command that gets no worker must be answered there with the reason, and the log line about it
// must go to the logs, never between the replies.
#include <gtest/gtest.h>

#include "fake_platform/fake_platform.h"
#include "support/host_process.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(HostAtThreadLimit, CallsWithoutAWorkerAreAnsweredAndNothingButRepliesReachStandardOutput) {
  FakePlatform platform;
  TempDir dir;
  // Eight sign-in calls that the platform answers only after a while hold the pool's eight workers.
  constexpr int kWorkers = 8;
  platform.script("POST", "/auth/attendee/login",
                  std::vector<Answer>(kWorkers, Answer::json(401, {{"detail", "Invalid email or password"}}).stall_answer(5s)));
  HostProcess host(dir.path(),
                   {"QUORVANE_API_BASE=" + platform.base_url(), "QUORVANE_WEB_ORIGIN=" + platform.origin(),
                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qv-test-bus"},
                   {"--at-thread-limit"});
  std::vector<int> held;
  for (int i = 0; i < kWorkers; ++i)
    held.push_back(host.send("login_email", {{"email", "a@example.test"}, {"password", "pw"}}));
  ASSERT_TRUE(platform.wait_for([&](const std::vector<LoggedRequest>& log) {
    return std::count_if(log.begin(), log.end(), [](const LoggedRequest& r) { return r.method == "POST"; }) == kWorkers;
  }));

  // Every worker is busy: each further call needs a new one, which the system refuses.
  std::vector<int> refused;
  for (int i = 0; i < 50; ++i) refused.push_back(host.send("staged_list", {{"eventId", "ev-1"}}));
  for (const int id : refused) {
    const json reply = host.wait_reply(id);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "io error: could not start a thread: Resource temporarily unavailable");
  }
  for (const int id : held) EXPECT_EQ(host.wait_reply(id)["error"], R"(backend 401: {"detail":"Invalid email or password"})");
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);

  std::size_t replies = 0;
  for (const auto& line : host.lines()) {
    EXPECT_FALSE(line.contains("unparsed")) << "not a reply or an event: " << line["unparsed"];
    if (line.contains("id")) ++replies;
  }
  EXPECT_EQ(replies, refused.size() + held.size()) << "one reply per call, none lost";
}

}  // namespace
}  // namespace qv::test
