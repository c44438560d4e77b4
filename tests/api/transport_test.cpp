// The transport's connections: reused between requests toward one origin, one per request running
// at the same time, none left broken by a cancelled or refused exchange.
#include "api/transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "error/app_error.h"
#include "support/host_process.h"
#include "support/loopback_http.h"

namespace qv::api {
namespace {

using namespace std::chrono_literals;

// HTTP/1.1 with keep-alive on 127.0.0.1, one thread per connection, counting connections. Bodies
// are read and counted; a request to "/close" is answered with "Connection: close", one to
// "/slow" after a pause.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    fd_ = test::http::listen_loopback(64, port_);
    accept_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        ++connects;
        std::lock_guard lock(mu_);
        conns_.push_back(c);
        workers_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~KeepAliveServer() {
    ::shutdown(fd_, SHUT_RDWR);
    accept_.join();
    {
      std::lock_guard lock(mu_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int c : conns_) ::close(c);
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::atomic<int> connects{0};
  std::atomic<std::uint64_t> body_bytes{0};

 private:
  void serve(int c) {
    std::string buf;
    char tmp[65536];
    for (;;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        const auto n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, static_cast<std::size_t>(n));
      }
      const std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      std::uint64_t length = 0;
      for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        for (auto& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (line.rfind("content-length:", 0) == 0) length = std::stoull(line.substr(15));
      }
      while (buf.size() < length) {
        const auto n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return;
        buf.append(tmp, static_cast<std::size_t>(n));
      }
      body_bytes += length;
      buf.erase(0, length);
      const std::string target = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
      if (target == "/slow") std::this_thread::sleep_for(300ms);
      const bool close = target == "/close";
      const std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") +
                                 (close ? "Connection: close\r\n" : "") + "\r\nok";
      if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return;
      if (close) {
        ::shutdown(c, SHUT_RDWR);
        return;
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread accept_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
};

Request get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

TEST(TransportConnections, RequestsTowardOneOriginShareAConnection) {
  KeepAliveServer a, b;
  test::TempDir dir;
  const auto file = dir / "body.bin";
  std::ofstream(file, std::ios::binary) << std::string(3 * 1024 * 1024 + 7, 'x');
  Transport t;
  for (int i = 0; i < 10; ++i) {
    // Plain, with a body in memory, with a file body: all over the same connection.
    EXPECT_EQ(t.send(get(a.url("/x"))).body, "ok");
    Request post = get(a.url("/p"));
    post.method = "POST";
    post.body = "{}";
    EXPECT_EQ(t.send(post).status, 200);
    Request put = get(a.url("/f"));
    put.method = "PUT";
    put.file_body = FileBody{file, 5, 3 * 1024 * 1024, nullptr, std::nullopt, nullptr};
    EXPECT_EQ(t.send(put).status, 200);
    // A second origin in between keeps its own connection.
    EXPECT_EQ(t.send(get(b.url("/y"))).body, "ok");
  }
  EXPECT_EQ(a.connects, 1);
  EXPECT_EQ(b.connects, 1);
  EXPECT_EQ(a.body_bytes, 10u * (2 + 3 * 1024 * 1024));
}

TEST(TransportConnections, ConcurrentRequestsOpenOneConnectionEachAndKeepThem) {
  KeepAliveServer s;
  Transport t;
  constexpr int kThreads = 8;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&] { EXPECT_EQ(t.send(get(s.url("/slow"))).status, 200); });
    for (auto& th : threads) th.join();
  }
  // 24 requests, never more than 8 at once.
  EXPECT_LE(s.connects, kThreads);
}

TEST(TransportConnections, ClosedCancelledAndRefusedExchangesLeaveTheNextOneWorking) {
  KeepAliveServer s;
  Transport t;
  EXPECT_EQ(t.send(get(s.url("/close"))).status, 200);  // the server ends that connection
  EXPECT_EQ(t.send(get(s.url("/x"))).status, 200);
  EXPECT_EQ(s.connects, 2);

  std::atomic<bool> stop{false};
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    stop = true;
  });
  {
    CancelScope scope(&stop);
    try {
      t.send(get(s.url("/slow")));
      ADD_FAILURE() << "not cancelled";
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), "network error: request cancelled");
    }
  }
  later.join();
  Request bad = get(s.url("/x"));
  bad.headers.emplace_back("X-Bad", "a\nb");
  EXPECT_THROW(t.send(bad), AppError);
  EXPECT_EQ(t.send(get(s.url("/x"))).body, "ok");
}

// Answers each connection with `raw` as it stands, then closes it.
class RawAnswerServer {
 public:
  explicit RawAnswerServer(std::string raw) : raw_(std::move(raw)) {
    fd_ = test::http::listen_loopback(8, port_);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        test::http::recv_until(c, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }, 5s);
        test::http::send_all(c, raw_);
        ::shutdown(c, SHUT_WR);
        test::http::recv_until(c, [](const std::string&) { return false; }, 5s);  // until the client closes
        ::close(c);
      }
    });
  }
  ~RawAnswerServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::string raw_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(TransportAnswers, AnAnswerWhoseBodyCouldBeFramedTwoWaysIsRefused) {
  struct Row {
    std::string head;
    std::string body;
    std::optional<std::string> taken;  // none: refused as malformed
  };
  const std::string chunked = "5\r\nhello\r\n0\r\n\r\n";
  const Row rows[] = {
      {"Content-Length: 5\r\nContent-Length: 5\r\n", "hello", "hello"},
      {"Content-Length: 5\r\nContent-Length: 3\r\n", "hello", std::nullopt},
      {"Content-Length: 3\r\nContent-Length: 5\r\n", "hello", std::nullopt},
      {"Content-Length: 3, 17825792\r\n", "hello", std::nullopt},
      {"Content-Length: 5, 5\r\n", "hello", std::nullopt},
      {"Content-Length: +5\r\n", "hello", std::nullopt},
      // A chunked answer has no length: one announced beside it is not held against the limit.
      {"Transfer-Encoding: chunked\r\nContent-Length: 17825792\r\n", chunked, "hello"},
      {"Content-Length: 3, 17825792\r\nTransfer-Encoding: chunked\r\n", chunked, "hello"},
  };
  Transport t;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.head);
    RawAnswerServer server("HTTP/1.1 200 OK\r\n" + row.head + "Connection: close\r\n\r\n" + row.body);
    try {
      const Response r = t.send(get(server.url()));
      EXPECT_EQ(std::optional<std::string>(r.body), row.taken) << "taken";
    } catch (const AppError& e) {
      EXPECT_FALSE(row.taken) << e.display();
      EXPECT_EQ(e.display(), "network error: malformed answer: its Content-Length gives no single length");
    }
  }
}

// Whether an attempt reached anyone, from where it broke off. A request that never left (no
// connection, a connect that times out) says nothing of the peer; one that left may have been
// acted on, however it ended.
TEST(TransportFailures, AFailureIsClassedByWhetherTheRequestLeft) {
  using F = AppError::HttpFailure;
  TransportOptions o;
  o.connect_timeout = 300ms;
  Transport t(o);
  int refused_port = 0;
  {
    const int fd = test::http::listen_loopback(1, refused_port);
    ::close(fd);  // nothing listens there now
  }
  // A listener whose queue is full and that never accepts: the handshake never completes.
  int full_port = 0;
  const int full = test::http::listen_loopback(0, full_port);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(full_port));
    (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued.push_back(c);
  }
  // A listener with room that never accepts: the kernel takes the request, no one answers.
  int silent_port = 0;
  const int silent = test::http::listen_loopback(8, silent_port);
  RawAnswerServer hangs_up("");  // reads the request, closes without a word
  const auto at = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; };
  const struct {
    const char* name;
    std::string url;
    F kind;
  } rows[] = {
      {"connection refused", at(refused_port), F::Connect},
      {"connect timed out", at(full_port), F::Connect},
      {"no answer within the request's limit", at(silent_port), F::Timeout},
      {"closed after reading the request", hangs_up.url(), F::Send},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Request r = get(row.url);
    r.timeout_ms = 1000;
    try {
      t.send(r);
      ADD_FAILURE() << "answered";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Http);
      EXPECT_EQ(static_cast<int>(e.http_failure()), static_cast<int>(row.kind)) << e.display();
    }
  }
  for (int c : queued) ::close(c);
  ::close(full);
  ::close(silent);
}

// Failures no loopback peer can stage: a name lookup that times out has reached no one; a
// certificate for another name is a portal or proxy answering in the host's place.
TEST(TransportFailures, TimeOutsOnTheWayAndForeignCertificatesReachNoOne) {
  using F = AppError::HttpFailure;
  const struct {
    CURLcode code;
    bool answered;
    bool request_left;
    F kind;
  } rows[] = {
      {CURLE_OPERATION_TIMEDOUT, false, false, F::Connect},  // resolving, connecting, TLS handshake
      {CURLE_OPERATION_TIMEDOUT, false, true, F::Timeout},
      {CURLE_PEER_FAILED_VERIFICATION, false, false, F::Intercepted},
      {CURLE_COULDNT_RESOLVE_HOST, false, false, F::Connect},
      {CURLE_SSL_CONNECT_ERROR, false, false, F::Connect},
      {CURLE_SEND_ERROR, false, false, F::Connect},
      {CURLE_SEND_ERROR, false, true, F::Send},
      {CURLE_GOT_NOTHING, false, true, F::Send},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(curl_easy_strerror(row.code));
    EXPECT_EQ(static_cast<int>(failure_kind(row.code, row.answered, row.request_left)), static_cast<int>(row.kind));
  }
}

}  // namespace
}  // namespace qv::api
