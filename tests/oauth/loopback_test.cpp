// Google sign-in's loopback listener and whose connections it takes: anyone on the machine can
// reach 127.0.0.1, and the sign-in's address is readable by every user.
#include "oauth/oauth.h"
#include "oauth/peer_owner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "fake_platform/test_browser.h"
#include "support/loopback_http.h"

namespace qv::oauth {
namespace {

using namespace std::chrono_literals;

Timings patient() {
  Timings t;
  t.callback_wait = 60s;
  t.poll = 10ms;
  t.connection = 10s;
  return t;
}

// A command's output and exit status.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {"popen failed", -1};
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(LoopbackPeer, AConnectionOfThisProcessIsOwnedByThisUser) {
  int port = 0;
  const int listening = test::http::listen_loopback(4, port);
  const int client = test::http::connect_loopback(port);
  const int accepted = ::accept(listening, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(loopback_peer_uid(accepted), ::geteuid());
  EXPECT_EQ(loopback_peer_uid_from_proc(accepted), ::geteuid());
  ::close(accepted);
  ::close(client);
  ::close(listening);
}

TEST(LoopbackListener, ThisUsersRedirectIsTaken) {
  LoopbackListener listener;
  const int port = listener.port();
  auto waiting = std::async(std::launch::async, [&] { return accept_callback(std::move(listener), "S", patient()); });
  const std::string page = test::loopback_get(port, "/?state=S&code=mine");
  EXPECT_NE(page.find("✓ Signed in to Quorvane"), std::string::npos) << page;
  EXPECT_EQ(waiting.get().code, "mine");
}

TEST(LoopbackListener, AnotherUsersRedirectGetsNothingAndTheWaitGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  LoopbackListener listener;
  const int port = listener.port();
  auto waiting = std::async(std::launch::async, [&] { return accept_callback(std::move(listener), "S", patient()); });
  // Another user who read the sign-in's address, state included, answers first with a code of
  // their own: the connection is closed unanswered.
  const auto [out, status] = run("runuser -u nobody -- curl -sS -m 20 'http://127.0.0.1:" + std::to_string(port) +
                                 "/?state=S&code=theirs' 2>&1");
  // curl: an empty reply, or the connection reset when it closed before the request was read.
  EXPECT_TRUE(status == 52 || status == 56) << status << ": " << out;
  EXPECT_EQ(out.find("Quorvane"), std::string::npos) << out;
  // The photographer's own browser still finishes the sign-in.
  const std::string page = test::loopback_get(port, "/?state=S&code=mine");
  EXPECT_NE(page.find("✓ Signed in to Quorvane"), std::string::npos) << page;
  EXPECT_EQ(waiting.get().code, "mine");
}

}  // namespace
}  // namespace qv::oauth
