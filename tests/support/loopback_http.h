#pragma once
// A small HTTP/1.1 client and server on 127.0.0.1 for tests that need exact control of the bytes
// on the wire (raw Host and Range headers, keep-alive) or no library at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::test::http {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A listening socket on 127.0.0.1 at a free port, which it stores in `port`; throws when none.
inline int listen_loopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("cannot listen");
  port = ntohs(a.sin_port);
  return fd;
}

inline int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until `done(buffer)` says the message is whole, the peer closes, or time runs out.
inline std::string recv_until(int fd, const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds limit) {
  std::string buf;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done(buf)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char tmp[65536];
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
  return buf;
}

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parses one response at the start of `raw` (Content-Length or chunked body); sets `used` to
// its length, 0 when it is not complete yet.
inline Reply parse_reply(const std::string& raw, std::size_t& used, bool head_only = false) {
  used = 0;
  Reply r;
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return r;
  std::size_t pos = raw.find("\r\n");
  const std::string status_line = raw.substr(0, pos);
  r.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  while (pos < head_end) {
    const auto next = raw.find("\r\n", pos + 2);
    const std::string line = raw.substr(pos + 2, next - pos - 2);
    pos = next;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers[lower(line.substr(0, colon))] = value;
  }
  const std::size_t body_start = head_end + 4;
  if (head_only) {
    used = body_start;
    return r;
  }
  if (lower(r.header("transfer-encoding")) == "chunked") {
    std::size_t p = body_start;
    for (;;) {
      const auto eol = raw.find("\r\n", p);
      if (eol == std::string::npos) return r;
      const std::size_t len = std::stoul(raw.substr(p, eol - p), nullptr, 16);
      if (raw.size() < eol + 2 + len + 2) return r;
      if (len == 0) {
        used = eol + 4;
        return r;
      }
      r.body.append(raw, eol + 2, len);
      p = eol + 2 + len + 2;
    }
  }
  const std::size_t len = r.headers.count("content-length") ? std::stoul(r.header("content-length")) : 0;
  if (raw.size() < body_start + len) return r;
  r.body = raw.substr(body_start, len);
  used = body_start + len;
  return r;
}

// One request on a new connection. `raw_headers` lines end in "\r\n" each.
inline Reply request(int port, const std::string& method, const std::string& target, const std::string& raw_headers,
                     const std::string& body = {}, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const int fd = connect_loopback(port);
  if (fd < 0) throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  std::string req = method + " " + target + " HTTP/1.1\r\n" + raw_headers;
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;
  send_all(fd, req);
  std::size_t used = 0;
  Reply r;
  const std::string raw = recv_until(
      fd,
      [&](const std::string& b) {
        r = parse_reply(b, used, method == "HEAD");
        return used != 0;
      },
      limit);
  ::close(fd);
  if (used == 0) throw std::runtime_error("no whole answer from 127.0.0.1:" + std::to_string(port) + target);
  return r;
}

// As the page's encodeURIComponent.
inline std::string percent_encode(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

inline std::string host_header(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A server answering every request through one handler; one thread per connection, closed after
// each answer.
class Server {
 public:
  struct Answer {
    int status = 200;
    std::string content_type = "text/html";
    std::string body;
    std::string headers;  // more header lines, each ending in "\r\n"
  };
  using Handler = std::function<Answer(const std::string& method, const std::string& target)>;

  explicit Server(Handler handler) : handler_(std::move(handler)) {
    fd_ = listen_loopback(16, port_);
    thread_ = std::thread([this] { loop(); });
  }
  ~Server() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }
  bool saw(const std::string& prefix) {
    for (const auto& t : targets())
      if (t.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  void loop() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    {
      const std::string raw = recv_until(
          c, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }, std::chrono::seconds(5));
      const auto sp1 = raw.find(' ');
      const auto sp2 = raw.find(' ', sp1 + 1);
      if (sp1 != std::string::npos && sp2 != std::string::npos) {
        const std::string method = raw.substr(0, sp1);
        const std::string target = raw.substr(sp1 + 1, sp2 - sp1 - 1);
        {
          std::lock_guard lock(mu_);
          targets_.push_back(target);
        }
        const Answer a = handler_(method, target);
        send_all(c, "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: " + a.content_type +
                        "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n" + a.headers +
                        "\r\n" + a.body);
      }
      ::close(c);
    }
  }
  Handler handler_;
  std::vector<std::thread> workers_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> targets_;
};

}  // namespace qv::test::http
