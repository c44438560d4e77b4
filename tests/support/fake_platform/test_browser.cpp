/*
 * Stands in for the browser during a sign-in. The opener records each URL and runs the test's
 * function on a new thread; that function can take the URL apart and call the redirect port over a
 * plain socket, which also allows requests no HTTP library would send.
 */
#include "fake_platform/test_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <httplib.h>

namespace qv::test {

AuthorizationRequest parse_authorization_url(const std::string& url) {
  AuthorizationRequest r;
  const auto q = url.find('?');
  r.endpoint = url.substr(0, q);
  r.query = q == std::string::npos ? "" : url.substr(q + 1);
  httplib::Params params;
  // Decodes the values, while r.query keeps the text as sent.
  httplib::detail::parse_query_text(r.query, params);
  auto get = [&](const char* k) {
    auto it = params.find(k);
    return it == params.end() ? std::string() : it->second;
  };
  r.client_id = get("client_id");
  r.redirect_uri = get("redirect_uri");
  r.state = get("state");
  r.code_challenge = get("code_challenge");
  r.code_challenge_method = get("code_challenge_method");
  r.scope = get("scope");
  const auto colon = r.redirect_uri.rfind(':');
  if (colon != std::string::npos) r.port = std::atoi(r.redirect_uri.c_str() + colon + 1);
  return r;
}

std::string loopback_exchange(int port, const std::string& raw, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  // An empty request connects and stays silent. MSG_NOSIGNAL keeps a closed peer from killing the
  // process with SIGPIPE.
  if (!raw.empty()) ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // One limit for the whole exchange, however slowly bytes trickle in; what arrived by then is
  // returned.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string loopback_get(int port, const std::string& target) {
  return loopback_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                     "\r\nUser-Agent: test-browser\r\n\r\n");
}

ScriptedBrowser::~ScriptedBrowser() {
  // Waits for each thread, so the test's function must return.
  for (auto& t : threads_) t.join();
}

void ScriptedBrowser::open_url(const std::string& url) {
  std::lock_guard lock(mu_);
  urls_.push_back(url);
  threads_.emplace_back([this, url] { browse_(url); });
}

std::vector<std::string> ScriptedBrowser::opened() {
  std::lock_guard lock(mu_);
  return urls_;
}

}  // namespace qv::test
