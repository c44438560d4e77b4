// Google sign-in's loopback listener and whose connections it takes: anyone on the machine can
// reach 127.0.0.1, and the sign-in's address is readable by every user.
#include "oauth/oauth.h"
#include "oauth/peer_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

// A browser's dual-stack socket that connected to the IPv4 listener: the kernel keeps it among the
// IPv6 sockets, its addresses mapped (::ffff:127.0.0.1).
int connect_mapped(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int no = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr.s6_addr[10] = 0xFF;
  a.sin6_addr.s6_addr[11] = 0xFF;
  const in_addr_t v4 = htonl(INADDR_LOOPBACK);
  std::memcpy(&a.sin6_addr.s6_addr[12], &v4, 4);
  a.sin6_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Each way of finding the owner, for a plain IPv4 client and for a browser's IPv4-mapped one.
TEST(LoopbackPeer, AConnectionOfThisProcessIsOwnedByThisUserWhicheverFamilyItsSocketIs) {
  const struct {
    const char* what;
    int (*connect)(int);
  } clients[] = {{"IPv4", test::http::connect_loopback}, {"IPv6, the address mapped", connect_mapped}};
  for (const auto& c : clients) {
    int port = 0;
    const int listening = test::http::listen_loopback(4, port);
    const int client = c.connect(port);
    if (client < 0) {
      ::close(listening);
      // A machine without IPv6 has no such browser either.
      if (c.connect == test::http::connect_loopback) ADD_FAILURE() << c.what << ": cannot connect";
      continue;
    }
    const int accepted = ::accept(listening, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(loopback_peer_uid(accepted), ::geteuid()) << c.what;
    EXPECT_EQ(loopback_peer_uid_from_sock_diag(accepted), ::geteuid()) << c.what;
    EXPECT_EQ(loopback_peer_uid_from_proc(accepted), ::geteuid()) << c.what;
    ::close(accepted);
    ::close(client);
    ::close(listening);
  }
}

TEST(LoopbackListener, ThisUsersRedirectIsTaken) {
  LoopbackListener listener;
  const int port = listener.port();
  auto waiting = std::async(std::launch::async, [&] { return accept_callback(std::move(listener), "S", patient()); });
  const std::string page = test::loopback_get(port, "/?state=S&code=mine");
  EXPECT_NE(page.find("✓ Signed in to Quorvane"), std::string::npos) << page;
  EXPECT_EQ(waiting.get().code, "mine");
}

TEST(LoopbackListener, ThisUsersRedirectOverAnIpv6MappedSocketIsTaken) {
  LoopbackListener listener;
  const int port = listener.port();
  // Connected before the wait starts: the listener's backlog holds it.
  const int fd = connect_mapped(port);
  if (fd < 0) GTEST_SKIP() << "no IPv6 sockets here";
  auto waiting = std::async(std::launch::async, [&] { return accept_callback(std::move(listener), "S", patient()); });
  ASSERT_TRUE(test::http::send_all(fd, "GET /?state=S&code=mine HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  std::string page;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) page.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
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
