#pragma once
// A network that is not there, then is: a port on 127.0.0.1 that refuses every connection (bound,
// not listening, so the kernel answers with a reset) until open(), and from then on relays each
// connection to a target port on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_http.h"

namespace qv::upload::testing {

class TcpGate {
 public:
  explicit TcpGate(int target_port) : target_(target_port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot bind");
    port_ = ntohs(a.sin_port);
  }
  ~TcpGate() {
    // Ends a waiting accept() and every relayed connection.
    ::shutdown(fd_, SHUT_RDWR);
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : relays_) t.join();
    for (int fd : open_fds_) ::close(fd);
    ::close(fd_);
  }
  TcpGate(const TcpGate&) = delete;
  TcpGate& operator=(const TcpGate&) = delete;

  int port() const { return port_; }

  void open() {
    if (::listen(fd_, 64) != 0) throw std::runtime_error("cannot listen");
    acceptor_ = std::thread([this] { accept_loop(); });
  }

 private:
  void accept_loop() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int upstream = test::http::connect_loopback(target_);
      std::lock_guard lock(mu_);
      if (closing_ || upstream < 0) {
        ::close(client);
        if (upstream >= 0) ::close(upstream);
        if (closing_) return;
        continue;
      }
      open_fds_.push_back(client);
      open_fds_.push_back(upstream);
      relays_.emplace_back([client, upstream] { relay(client, upstream); });
    }
  }

  // Copies both ways until both sides have finished sending; the fds stay open until the gate
  // goes, so that shutting them down there never touches a reused number.
  static void relay(int a, int b) {
    bool open_a = true, open_b = true;
    char buf[64 * 1024];
    while (open_a || open_b) {
      pollfd p[2] = {{a, static_cast<short>(open_a ? POLLIN : 0), 0}, {b, static_cast<short>(open_b ? POLLIN : 0), 0}};
      if (::poll(p, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        bool& from_open = i == 0 ? open_a : open_b;
        if (!from_open || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int from = i == 0 ? a : b, to = i == 0 ? b : a;
        const ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0) {
          from_open = false;
          ::shutdown(to, SHUT_WR);
          if (n < 0) return;
          continue;
        }
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) return;
          off += w;
        }
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  const int target_;
  std::thread acceptor_;
  std::mutex mu_;
  bool closing_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> relays_;
};

}  // namespace qv::upload::testing
