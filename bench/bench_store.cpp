/*
 * Forks a child that serves HTTP on two loopback ports, and gives the parent the calls to reach,
 * query, reset and end it. In the child, accept_loop hands each connection to a detached thread
 * running serve, which parses requests in a loop and answers storage requests itself or through
 * api_answer. The counters live in the child's memory after the fork, so the parent can read them
 * only over HTTP, through ask. Ports travel back over a pipe once both sockets listen, so
 * start_in_child must return before any other call on the result.
 */
#include "bench_store.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/api_client.h"
#include "keychain/keychain.h"

namespace qv::bench {

namespace {

// Connection threads update these concurrently, hence atomics. g_ids feeds both media ids and
// ETags, so ids are unique but not consecutive, and a reset leaves it running.
std::atomic<std::uint64_t> g_api_connects{0}, g_storage_connects{0}, g_puts{0}, g_bytes{0}, g_ids{0};
// Plain variables suffice from here down: the child sets them before it starts its first thread,
// and they are only read afterwards.
std::uint64_t g_part_size = 64ull << 20;
int g_api_delay_ms = 0;
int g_storage_port = 0;

// The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads it
// back into `port`.
int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 256) != 0) std::abort();
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// send may accept only part of the data, so the loop drops what went out and tries again.
// MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE that would end the
// process.
bool send_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// `extra` holds whole header lines, each with its own CRLF, because the blank line that ends the
// headers follows directly.
std::string reply(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

// Returns the first match as it stands, without percent-decoding; a name with no '=' is passed
// over. "/x?a=1&file_size=10" gives "10" for file_size, and an absent name gives an empty string.
std::string query_value(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

std::string json_field(std::string_view body, std::string_view key) {
  const auto k = body.find("\"" + std::string(key) + "\":");
  if (k == std::string_view::npos) return {};
  // Skips the key, its two quotes and the colon: for "puts":12 that is 4 + 3 = 7 characters,
  // leaving 12. The value must therefore follow the colon with no space.
  auto v = body.substr(k + key.size() + 3);
  const bool quoted = !v.empty() && v.front() == '"';
  if (quoted) v.remove_prefix(1);
  const auto end = v.find_first_of(quoted ? "\"" : ",}");
  return std::string(v.substr(0, end));
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string storage_url(const std::string& key) {
  return "http://127.0.0.1:" + std::to_string(g_storage_port) + "/objects/" + key;
}

// The stats routes come first, so they neither wait for the delay nor use up an id. They close the
// connection because ask reads until end of stream.
std::string api_answer(std::string_view method, std::string_view target, std::string_view body) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/stats") {
    char b[256];
    std::snprintf(b, sizeof b, R"({"api_connects":%llu,"storage_connects":%llu,"puts":%llu,"stored_bytes":%llu})",
                  static_cast<unsigned long long>(g_api_connects.load() - 1),  // less this one
                  static_cast<unsigned long long>(g_storage_connects.load()),
                  static_cast<unsigned long long>(g_puts.load()), static_cast<unsigned long long>(g_bytes.load()));
    return reply(200, b, "Connection: close\r\n");
  }
  if (path == "/stats/reset") {
    // The resetting connection was counted when accepted, so this clears it too.
    g_api_connects = 0;
    g_storage_connects = 0;
    g_puts = 0;
    g_bytes = 0;
    return reply(200, "{}", "Connection: close\r\n");
  }
  if (method != "POST") return reply(404, "{}");
  if (g_api_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_api_delay_ms));
  const auto id = ++g_ids;
  if (ends_with(path, "/media/upload-url"))
    return reply(200, R"({"media_id":)" + std::to_string(id) + R"(,"upload_url":")" +
                          storage_url("m" + std::to_string(id)) + "\"}");
  if (ends_with(path, "/multipart/create")) {
    const auto size = std::strtoull(query_value(target, "file_size").c_str(), nullptr, 10);
    // Rounds up, so a short last part counts: 100 MiB in 64 MiB parts gives 2, exactly 128 MiB
    // also gives 2, and an empty file 0. The part size must not be zero.
    const auto count = (size + g_part_size - 1) / g_part_size;
    return reply(200, R"({"media_id":)" + std::to_string(id) + R"(,"upload_id":"u)" + std::to_string(id) +
                          R"(","part_size":)" + std::to_string(g_part_size) + R"(,"part_count":)" +
                          std::to_string(count) + "}");
  }
  if (ends_with(path, "/part-url"))
    return reply(200, R"({"url":")" + storage_url("parts/" + json_field(body, "upload_id") + "/" +
                                                  json_field(body, "part_number")) +
                          "\"}");
  if (ends_with(path, "/complete")) return reply(200, R"({"is_duplicate":false})");
  if (ends_with(path, "/abort")) return reply(200, "{}");
  return reply(404, "{}");
}

void serve(int fd, bool storage) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<char> buf(1 << 20);
  std::string head;
  std::size_t have = 0;  // bytes of buf holding unread input
  for (;;) {
    // Headers.
    std::size_t end = std::string::npos;
    for (;;) {
      // Looks at buffered bytes before receiving, since the previous read may already have brought
      // the next request. Heads are limited to 64 KiB, which also leaves room in buf for recv.
      head.assign(buf.data(), std::min<std::size_t>(have, 64 * 1024));
      end = head.find("\r\n\r\n");
      if (end != std::string::npos) break;
      if (have >= 64 * 1024) goto done;
      const auto n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
      if (n <= 0) goto done;
      have += static_cast<std::size_t>(n);
    }
    {
      head.resize(end);
      const auto sp1 = head.find(' ');
      const auto sp2 = head.find(' ', sp1 + 1);
      const std::string method = head.substr(0, sp1);
      const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      std::uint64_t length = 0;
      bool expect = false;
      for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        // The last header has no CRLF after the resize; find then returns npos and the oversized
        // count makes substr run to the end.
        std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (line.rfind("content-length:", 0) == 0) length = std::strtoull(line.c_str() + 15, nullptr, 10);
        if (line.rfind("expect:", 0) == 0 && line.find("100-continue") != std::string::npos) expect = true;
      }
      std::size_t used = end + 4;
      // A client that sent Expect may hold its body back until this interim answer, so it goes out
      // before the body is read.
      if (expect && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) goto done;
      // Body: what is buffered, then straight from the socket. Only REST bodies are kept.
      std::string body;
      std::uint64_t left = length;
      const auto take = std::min<std::uint64_t>(left, have - used);
      if (!storage) body.assign(buf.data() + used, take);
      used += take;
      left -= take;
      // Moves bytes beyond this body to the front for the next request. If some body is still to
      // come, everything buffered was consumed and `have` is 0, so the loop below can reuse buf
      // from its start.
      std::memmove(buf.data(), buf.data() + used, have - used);
      have -= used;
      while (left > 0) {
        // Asking for no more than `left` keeps the next request's bytes out of this body.
        const auto n = ::recv(fd, buf.data(), std::min<std::uint64_t>(left, buf.size()), 0);
        if (n <= 0) goto done;
        if (!storage) body.append(buf.data(), static_cast<std::size_t>(n));
        left -= static_cast<std::uint64_t>(n);
      }
      std::string answer;
      if (storage) {
        // Counted only after the whole body has arrived, whatever the method; an upload cut short
        // adds nothing.
        ++g_puts;
        g_bytes += length;
        answer = reply(200, "", "ETag: \"e" + std::to_string(++g_ids) + "\"\r\n");
      } else {
        answer = api_answer(method, target, body);
      }
      if (!send_all(fd, answer)) goto done;
      if (answer.find("Connection: close") != std::string::npos) goto done;
    }
  }
done:
  ::close(fd);
}

void accept_loop(int lfd, bool storage) {
  for (;;) {
    const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the thread starts, so a /stats request always finds its own connection
    // included and can subtract it.
    ++(storage ? g_storage_connects : g_api_connects);
    std::thread(serve, fd, storage).detach();
  }
}

// A one-shot HTTP exchange with the store's API port.
std::string ask(int port, const std::string& method, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  send_all(fd, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  std::string out;
  char b[4096];
  // Ends when the server closes, so only routes answering "Connection: close" fit here; a
  // keep-alive route would leave it waiting.
  for (ssize_t n; (n = ::recv(fd, b, sizeof b, 0)) > 0;) out.append(b, static_cast<std::size_t>(n));
  ::close(fd);
  const auto body = out.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : out.substr(body + 4);
}

}  // namespace

std::string StoreProcess::api_base() const { return "http://127.0.0.1:" + std::to_string(api_port) + "/v1"; }

std::string StoreProcess::put_url(const std::string& key) const {
  return "http://127.0.0.1:" + std::to_string(storage_port) + "/objects/" + key;
}

StoreStats StoreProcess::stats() const {
  const auto text = ask(api_port, "GET", "/stats");
  StoreStats s;
  // A missing field reads as an empty string, which strtoull turns into 0.
  s.api_connects = std::strtoull(json_field(text, "api_connects").c_str(), nullptr, 10);
  s.storage_connects = std::strtoull(json_field(text, "storage_connects").c_str(), nullptr, 10);
  s.puts = std::strtoull(json_field(text, "puts").c_str(), nullptr, 10);
  s.stored_bytes = std::strtoull(json_field(text, "stored_bytes").c_str(), nullptr, 10);
  return s;
}

void StoreProcess::reset() const { (void)ask(api_port, "POST", "/stats/reset"); }

void StoreProcess::stop() {
  // The check makes a second call harmless and keeps -1 from reaching kill, where it would address
  // every process it may signal.
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

StoreProcess start_in_child(std::uint64_t part_size, int api_delay_ms) {
  int ports[2];
  if (::pipe(ports) != 0) std::abort();
  StoreProcess p;
  p.pid = ::fork();
  if (p.pid == 0) {
    ::close(ports[0]);
    g_part_size = part_size;
    g_api_delay_ms = api_delay_ms;
    int api = 0;
    const int api_fd = listen_on_loopback(api);
    const int storage_fd = listen_on_loopback(g_storage_port);
    // Both sockets already listen, so connections the parent makes right away queue until the
    // accept loops run.
    const int both[2] = {api, g_storage_port};
    (void)!::write(ports[1], both, sizeof both);
    std::thread(accept_loop, storage_fd, true).detach();
    accept_loop(api_fd, false);
    _exit(0);
  }
  ::close(ports[1]);
  int both[2] = {0, 0};
  // Blocks until the child reports. With the parent's write end closed, a child that aborts, or a
  // failed fork, yields end of file and a short read instead of an endless wait.
  if (::read(ports[0], both, sizeof both) != sizeof both) std::abort();
  ::close(ports[0]);
  p.api_port = both[0];
  p.storage_port = both[1];
  return p;
}

std::shared_ptr<api::ApiClient> signed_in_client(const StoreProcess& store) {
  api::ApiOptions o;
  o.base_url = store.api_base();
  o.web_origin = "http://127.0.0.1";
  o.secrets = std::make_shared<keychain::MemoryStore>();
  auto client = std::make_shared<api::ApiClient>(o);
  client->set_direct_session("bench-token", std::nullopt);
  return client;
}

}  // namespace qv::bench
