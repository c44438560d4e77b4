/*
 * Answers HTTP requests on a loopback socket: each head is parsed and checked, then the planned
 * part of a file is streamed from disk. The constructor binds, listens and starts the accept
 * thread, which gives each connection it keeps a detached thread that runs handle_one until that
 * returns false. Both kinds of thread share open_ under mu_: the accept loop adds an entry, the
 * connection thread flips its waiting state, and a registered descriptor is closed and erased in
 * one locked step. The destructor depends on that, since detached threads use this object until
 * their entry is gone.
 */
#include "media/media_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/log.h"
#include "error/app_error.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace qv::media {

namespace {

// Tested before each read of up to 4096 bytes, so a buffer of exactly 16384 bytes may still grow
// once, to 20480.
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kChunk = 256 * 1024;

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    default: return "Internal Server Error";
  }
}

// Sixteen random bytes become 32 hex digits, high half first, so 0xa7 gives "a7". It runs among
// the constructor's initialisers, before the socket exists, so a throw here leaves no descriptor
// open.
std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw AppError::io("no random bytes for the media token");
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The kernel may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a peer that has
// gone away into an error return instead of a SIGPIPE, which by default ends the process.
bool send_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Head {
  std::string method;
  std::string target;
  std::string version;
  std::optional<std::string> host;
  std::optional<std::string> range;
  std::string connection;
};

// Expects the text to end with the last header's line break, as handle_one cuts it. Fields may
// already be filled when it returns false.
bool parse_head(const std::string& text, Head& head) {
  std::size_t pos = text.find("\r\n");
  const std::string line = text.substr(0, pos);
  const auto s1 = line.find(' ');
  // The last space ends the target, so "GET /a b HTTP/1.1" yields "/a b"; a line with a single
  // space has both searches meet and is refused.
  const auto s2 = line.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return false;
  head.method = line.substr(0, s1);
  head.target = line.substr(s1 + 1, s2 - s1 - 1);
  head.version = line.substr(s2 + 1);
  if (head.version != "HTTP/1.1" && head.version != "HTTP/1.0") return false;
  // Here pos stands on the line break that ended the previous line, so each header starts at pos +
  // 2.
  while (pos != std::string::npos && pos + 2 < text.size()) {
    const auto next = text.find("\r\n", pos + 2);
    const std::string h = text.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    pos = next;
    if (h.empty()) break;
    const auto colon = h.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = lower(h.substr(0, colon));
    const std::string value(runtime::trim(std::string_view(h).substr(colon + 1)));
    if (name == "host") {
      if (head.host) return false;  // two hosts: which one was meant cannot be told
      head.host = value;
    } else if (name == "range") {
      // A repeated Range header replaces the earlier one, unlike Host, where a second one refuses
      // the request.
      head.range = value;
    } else if (name == "connection") {
      head.connection = lower(value);
    }
  }
  return true;
}

}  // namespace

MediaHttpServer::MediaHttpServer(std::shared_ptr<MediaCatalog> catalog, MediaHttpLimits limits)
    : catalog_(std::move(catalog)), limits_(limits), token_(random_token()) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw AppError::io_errno(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(listen_fd_);
    throw AppError::io_errno(err);
  }
  // Port 0 let the kernel choose; getsockname wrote its choice into addr, in network byte order.
  port_ = ntohs(addr.sin_port);
  try {
    acceptor_ = runtime::start_thread("qv-media-http", [this] { accept_loop(); });
  } catch (const AppError&) {
    ::close(listen_fd_);
    throw;
  }
}

MediaHttpServer::~MediaHttpServer() {
  // Set before the shutdown, so that when accept4 then fails, the accept loop sees the flag and
  // returns instead of retrying.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joining comes before closing, so the loop cannot call accept4 on a number the kernel has
  // reused, and before the walk over open_, so no entry can be added behind it.
  acceptor_.join();
  ::close(listen_fd_);
  std::unique_lock lock(mu_);
  // Only shut down, not closed: this wakes a thread blocked in poll, recv or send, and that thread
  // then closes its own descriptor.
  for (const auto& [fd, conn] : open_) ::shutdown(fd, SHUT_RDWR);
  idle_cv_.wait(lock, [this] { return open_.empty(); });
}

std::string MediaHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string MediaHttpServer::base_url() const { return origin() + "/" + token_ + "/"; }

std::size_t MediaHttpServer::open_connections() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [fd, c] : open_) n += c.displaced ? 0 : 1;
  return n;
}

void MediaHttpServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_) return;
      // Out of descriptors and the like: wait a moment rather than spin.
      ::usleep(50'000);
      continue;
    }
    {
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        continue;
      }
      // Displaced connections stay in the map until their threads end but no longer hold a place,
      // so the map can be larger than the limit.
      std::size_t live = 0;
      auto oldest = open_.end();
      for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->second.displaced) continue;
        ++live;
        if (it->second.waiting && (oldest == open_.end() || it->second.since < oldest->second.since)) oldest = it;
      }
      if (live >= limits_.max_connections) {
        if (oldest == open_.end()) {  // every place is answering a request
          ::close(fd);
          continue;
        }
        // Its thread sees the connection end and closes it.
        ::shutdown(oldest->first, SHUT_RDWR);
        oldest->second.displaced = true;
      }
      // Registered before the thread starts, so the thread finds its entry. The kernel may hand
      // out a number again as soon as it is closed, but closing and erasing share one lock, so the
      // old entry is gone by the time this line runs.
      open_[fd] = Connection{true, false, std::chrono::steady_clock::now()};
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    try {
      runtime::start_thread("qv-media-conn", [this, fd] { serve_connection(fd); }).detach();
    } catch (const AppError&) {
      // No thread to answer it: the connection is closed, and the player asks again.
      std::lock_guard lock(mu_);
      ::close(fd);
      open_.erase(fd);
      idle_cv_.notify_all();
    }
  }
}

void MediaHttpServer::serve_connection(int fd) {
  // Outlives a single request: bytes read beyond one head are the start of the next.
  std::string buffer;
  while (!stopping_ && handle_one(fd, buffer)) {
  }
  std::lock_guard lock(mu_);
  ::close(fd);
  open_.erase(fd);
  // Notified with mu_ held, so the destructor cannot finish its wait and destroy the condition
  // variable during this call.
  idle_cv_.notify_all();
}

void MediaHttpServer::set_waiting(int fd, bool waiting) {
  std::lock_guard lock(mu_);
  auto it = open_.find(fd);
  if (it == open_.end()) return;
  // A connection waits for its first request from the moment it was taken, not from when its
  // thread got going: on a busy machine threads start in any order.
  if (waiting && !it->second.waiting) it->second.since = std::chrono::steady_clock::now();
  it->second.waiting = waiting;
}

// One request: false when the connection is to be closed.
bool MediaHttpServer::handle_one(int fd, std::string& buffer) {
  set_waiting(fd, true);
  // One deadline for the whole head: a peer that sends a byte now and then cannot keep the place.
  const auto deadline = std::chrono::steady_clock::now() + limits_.head_deadline;
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHead) return false;
    // Recomputed each round, so the poll timeout shrinks: with a 10000 ms deadline and 3000 ms
    // gone, it waits at most 7000 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char tmp[4096];
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(tmp, static_cast<std::size_t>(n));
  }
  // From here until the next call the accept loop will not pick this connection for displacement.
  set_waiting(fd, false);
  // Keeps the last header's line break and drops the empty line: for "A\r\n\r\n" end is 1, the
  // text is "A\r\n" and five bytes leave the buffer.
  const std::string text = buffer.substr(0, end + 2);
  buffer.erase(0, end + 4);

  Head head;
  MediaPlan plan;
  bool keep_alive = false;
  const std::string expected_host = "127.0.0.1:" + std::to_string(port_);
  const std::string prefix = "/" + token_ + "/";
  if (!parse_head(text, head)) {
    plan.head.status = 400;
  } else {
    // HTTP/1.1 stays open unless told to close, HTTP/1.0 only when asked to stay. A head that does
    // not parse leaves this false.
    keep_alive = head.version == "HTTP/1.1" ? head.connection != "close" : head.connection == "keep-alive";
    if (head.method != "GET" && head.method != "HEAD") {
      plan.head.status = 405;
    } else if (!head.host || *head.host != expected_host) {
      plan.head.status = 403;
    } else if (head.target.size() < prefix.size() ||
               CRYPTO_memcmp(head.target.data(), prefix.data(), prefix.size()) != 0) {
      // The size test must come first, since CRYPTO_memcmp reads the prefix's full length; its
      // running time does not depend on where the bytes differ.
      plan.head.status = 403;
    } else {
      MediaRequest req;
      req.view_label = kMainViewLabel;
      // Keeps the slash that ends the prefix: "/TOKEN/%2Fa.mp4" becomes "/%2Fa.mp4".
      req.target = head.target.substr(prefix.size() - 1);
      req.range = head.range;
      plan = plan_local_media(catalog_.get(), req, /*cap_unranged=*/false);
    }
  }
  // A request body would desynchronise the connection; none is expected, so never reuse one.
  if (text.find("\r\nContent-Length:") != std::string::npos || text.find("\r\nTransfer-Encoding:") != std::string::npos)
    keep_alive = false;

  std::string out = "HTTP/1.1 " + std::to_string(plan.head.status) + " " + reason(plan.head.status) + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : plan.head.headers) {
    out += k + ": " + v + "\r\n";
    if (k == "Content-Length") has_length = true;
  }
  // Without a length, the client of a kept connection could not tell where this answer ends.
  if (!has_length) out += "Content-Length: 0\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!send_all(fd, out.data(), out.size())) return false;
  // HEAD gets the headers a GET would get, including the length, but no body.
  if (head.method == "HEAD" || plan.length == 0) return keep_alive;

  if (!plan.file) return false;
  const int file = plan.file->fd();
  std::vector<char> chunk(std::min<std::uint64_t>(kChunk, plan.length));
  std::uint64_t sent = 0;
  bool ok = true;
  while (sent < plan.length && !stopping_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), plan.length - sent));
    // Reads at an explicit position: with offset 1000 and 262144 bytes sent, the next read starts
    // at 263144.
    const ssize_t n = ::pread(file, chunk.data(), want, static_cast<off_t>(plan.offset + sent));
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank under us cannot keep the promised length: end the connection.
    if (n <= 0 || !send_all(fd, chunk.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
    sent += static_cast<std::uint64_t>(n);
  }
  // After a partial body the client would take the next answer's head for missing body bytes, so
  // the connection is reused only when everything was sent.
  return ok && sent == plan.length && keep_alive;
}

}  // namespace qv::media
