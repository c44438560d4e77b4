/*
 * Runs the browser half of a sign-in. authorize makes a verifier, its challenge and a state, opens
 * the loopback listener, puts the port into the address handed to the opener, then passes the
 * listener to accept_callback. That loop polls the listener and the waiting connections together
 * and takes each one from request line to query to captured fields, answering as it goes. The
 * state string ties both ends: it leaves in the address and must come back in the redirect. The
 * listener has to be bound before the address is built, since the system picks its port.
 */
#include "oauth/oauth.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "api/http.h"
#include "oauth/peer_owner.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "ports/services.h"
#include "config/config.h"
#include "error/app_error.h"

namespace qv::oauth {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// A form-encoded name or value as text.
std::string form_decode(std::string_view s) { return runtime::lossy_utf8(runtime::percent_decode(s, true)); }

// The query of "http://127.0.0.1{target}", or none when that is no URL.
std::optional<std::string> query_of(const std::string& target) {
  // curl's URL parser wants an absolute address while a request target is usually just a path,
  // hence the loopback prefix.
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
  const std::string url = "http://127.0.0.1" + target;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* q = nullptr;
  // A target without a query gives an empty string, not none. The flags are 0, so the text stays
  // percent-encoded and parse_query can split it before decoding.
  if (curl_url_get(u, CURLUPART_QUERY, &q, 0) != CURLUE_OK || !q) return std::string();
  std::string out(q);
  curl_free(q);
  return out;
}

// Absent and empty differ here: "code=" sets `code` to an empty string, which still counts as an
// answer in accept_callback but never as a sign-in.
struct Captured {
  std::optional<std::string> code, state, error;
};

// Splits at '&' first and decodes each piece afterwards, so an encoded separator stays inside its
// value: "code=a%26b&state=x" gives code "a&b" and state "x". A name without '=' gets an empty
// value, unknown names are skipped, and of duplicates the last wins.
Captured parse_query(const std::string& query) {
  Captured c;
  std::size_t i = 0;
  while (i <= query.size()) {
    const auto amp = query.find('&', i);
    const std::string_view pair(query.data() + i, (amp == std::string::npos ? query.size() : amp) - i);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      const std::string name = form_decode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
      if (name == "code") c.code = std::move(value);
      else if (name == "state") c.state = std::move(value);
      else if (name == "error") c.error = std::move(value);
    }
    // With a trailing '&', as in "code=a&", `i` reaches 7, the size of the query. The last piece
    // is then empty and the loop leaves here.
    if (amp == std::string::npos) break;
    i = amp + 1;
  }
  return c;
}

// Adds the flag to those already set. accept_callback relies on it: it accepts until the queue is
// empty, and a blocking listener would hang there, past every deadline.
bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

enum class ReadStep { More, Line, Failed };

// Reads what has arrived of the request line, never past its line feed and never more than
// kMaxRequestLine bytes. Line: `line` is whole (or the peer finished sending); More: wait again.
ReadStep read_line_step(int fd, std::string& line) {
  char buf[1024];
  for (;;) {
    // The cap counts the line feed: a line whose feed is byte 8192 is still whole, while 8192
    // bytes without one fail on the next pass.
    const std::size_t room = kMaxRequestLine - line.size();
    if (room == 0) return ReadStep::Failed;
    // Peek first so that nothing past the line is consumed and the line never outgrows the cap.
    const ssize_t n = ::recv(fd, buf, std::min(sizeof(buf), room), MSG_PEEK);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? ReadStep::More : ReadStep::Failed;
    }
    // A line cut short by the end of the stream goes on as it is; an empty one ends up as the
    // target "/" and gets a 204.
    if (n == 0) return ReadStep::Line;  // the peer finished: take what came
    const void* lf = std::memchr(buf, '\n', static_cast<std::size_t>(n));
    // Takes up to and including the line feed. For "GET / HTTP/1.1\r\nHost" the feed is at offset
    // 15, so 16 bytes are consumed and "Host" stays in the socket.
    const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf) + 1 : static_cast<std::size_t>(n);
    const ssize_t got = ::recv(fd, buf, take, 0);
    if (got <= 0) return ReadStep::Failed;
    line.append(buf, static_cast<std::size_t>(got));
    if (lf) return ReadStep::Line;
  }
}

// Sends what the socket takes now; a full or closed socket is the browser's problem. The rest of
// the request is read away first, so that closing does not reset the connection under the answer.
void send_now(int fd, const std::string& data) {
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which by default ends the process. MSG_DONTWAIT keeps a slow reader from stalling the other
    // connections.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Picks the target out of a request line: "GET /?code=x HTTP/1.1" gives "/?code=x". An empty or
// one-word line gives "/", which has no query and so counts as no redirect.
std::string second_word(const std::string& line) {
  std::size_t i = 0;
  const auto skip_ws = [&] {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  };
  const auto word = [&] {
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    return line.substr(start, i - start);
  };
  skip_ws();
  if (word().empty()) return "/";
  skip_ws();
  std::string w = word();
  return w.empty() ? "/" : w;
}

}  // namespace

// Collects bits in `acc` and emits a character for every six. The byte 0xFF first gives 255 >> 2 =
// 63, '_', and leaves two bits.
std::string b64url(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 63];
    }
  }
  // The leftover two or four bits are padded with zeros on the right: for 0xFF, (255 << 4) & 63 =
  // 48, 'w', so the result is "_w". No '=' follows.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

std::string b64url_random(std::size_t n) {
  std::string bytes(n, '\0');
  // Failure must throw: `bytes` is zero-filled beforehand, and going on would yield a predictable
  // verifier or state.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    char err[256];
    ERR_error_string_n(ERR_get_error(), err, sizeof(err));
    throw AppError::msg(std::string("random generation failed: ") + err);
  }
  return b64url(bytes);
}

// Hashes the verifier's text as sent, not the random bytes it encodes, because the token endpoint
// repeats the hash over that text. The 32 raw digest bytes become 43 characters.
std::string pkce_challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return b64url(std::string(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

// The destructor does not run when a constructor throws, so each failure after socket() closes the
// descriptor itself.
LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw AppError::msg("loopback bind failed: " + os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 16) != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw AppError::msg("loopback bind failed: " + os_error(err));
  }
  // Binding to port 0 lets the system choose; only getsockname tells which port it took.
  socklen_t len = sizeof(addr);
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw AppError::msg("loopback addr failed: " + os_error(err));
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so just one of the two objects closes the descriptor.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

std::string result_page(bool signed_in) {
  const char* heading = signed_in ? "✓ Signed in to Quorvane" : "Sign-in cancelled";
  const char* message =
      signed_in ? "You can close this tab and return to the app." : "You can close this tab and try again in the app.";
  // Only fixed text goes into the page, nothing taken from the request, so no escaping is needed.
  std::string page =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Quorvane</title>\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<style>\n"
      "html, body { height: 100%; margin: 0; }\n"
      "body { background: #0A0A0A; color: #f5f5f5; font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", "
      "Roboto, sans-serif; display: flex; align-items: center; justify-content: center; }\n"
      ".card { text-align: center; padding: 32px 40px; background: #161616; border-radius: 16px; "
      "border: 1px solid #262626; max-width: 360px; }\n"
      "h1 { font-size: 19px; margin: 0 0 8px; }\n"
      "p { margin: 0; color: #a3a3a3; font-size: 14px; line-height: 1.5; }\n"
      "</style>\n</head>\n<body>\n<div class=\"card\">\n<h1>";
  page += heading;
  page += "</h1>\n<p>";
  page += message;
  page += "</p>\n</div>\n</body>\n</html>\n";
  return page;
}

Callback accept_callback(LoopbackListener listener, const std::string& expected_state, const Timings& timings) {
  auto log = log::get("oauth");
  // Borrowed: `listener` is a by-value parameter and closes it on return and on throw alike.
  const int lfd = listener.fd();
  if (!set_nonblocking(lfd)) throw AppError::msg("listener config failed: " + os_error(errno));
  // Every connection is served at once, each within its own short deadline: a local process that
  // opens connections and stays silent cannot hold back the browser's redirect.
  struct Pending {
    runtime::Fd fd;
    std::string line;
    SteadyClock::time_point deadline;
  };
  std::deque<std::unique_ptr<Pending>> pending;  // oldest first
  const auto deadline = SteadyClock::now() + timings.callback_wait;
  std::vector<pollfd> fds;
  for (;;) {
    auto now = SteadyClock::now();
    if (now >= deadline) throw AppError::msg("google_login_timeout");
    // Must come before `fds` is built, so that entry i of `pending` matches fds[i + 1] for the
    // whole pass.
    std::erase_if(pending, [&](const auto& p) { return p->deadline <= now; });
    // Sleeps until the nearest of the overall deadline, the poll interval and each connection's
    // deadline: with a 120 ms interval and a connection expiring in 50 ms, it wakes after 50.
    auto wake = std::min(deadline, now + timings.poll);
    for (const auto& p : pending) wake = std::min(wake, p->deadline);
    fds.assign(1, pollfd{lfd, POLLIN, 0});
    for (const auto& p : pending) fds.push_back(pollfd{p->fd.get(), POLLIN, 0});
    // The cast truncates, so a remaining 0.4 ms becomes 0; the minimum of 1 below prevents a busy
    // loop.
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait_ms, 1))) < 0 && errno != EINTR)
      throw AppError::msg("loopback accept failed: " + os_error(errno));

    // Lines first (the descriptors in `fds` follow `pending` in order), then new connections.
    std::vector<std::size_t> done;
    // `pending` keeps its size throughout this loop; finished entries are only noted in `done`, as
    // erasing here would shift the indices away from `fds`.
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Pending& p = *pending[i];
      const ReadStep step = read_line_step(p.fd.get(), p.line);
      if (step == ReadStep::More) continue;
      done.push_back(i);
      if (step == ReadStep::Failed) {
        log->debug("loopback: ignoring a connection that sent no usable request line");
        continue;
      }
      const auto query = query_of(second_word(p.line));
      const Captured got = query ? parse_query(*query) : Captured{};
      // Other requests, such as one for a favicon, must not end the sign-in.
      if (!got.code && !got.error) {
        send_now(p.fd.get(), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        continue;
      }
      const bool ours = got.state && *got.state == expected_state;
      // The page says what the command will conclude: a code, no error, and our own state.
      const bool signed_in = ours && got.code && !got.code->empty() && !got.error;
      const std::string page = result_page(signed_in);
      send_now(p.fd.get(), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
      // Anyone on this machine can reach the listener: only the redirect that carries the state
      // this sign-in sent ends it.
      if (!ours) {
        log->warn("loopback: ignoring a redirect that does not carry this sign-in's state");
        continue;
      }
      return Callback{*got.state, got.code, got.error};
    }
    // Back to front, so earlier indices stay valid: with done = {0, 2}, erasing 0 first would move
    // entry 2 to position 1.
    for (auto it = done.rbegin(); it != done.rend(); ++it) pending.erase(pending.begin() + static_cast<long>(*it));

    if (fds[0].revents & POLLIN) {
      for (;;) {
        const int cfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (cfd < 0) {
          const int err = errno;
          // None of these is fatal: the loop returns to poll, which reports at once any connection
          // still queued.
          if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) break;
          throw AppError::msg("loopback accept failed: " + os_error(err));
        }
        // The redirect comes from the photographer's own browser: a connection of another user
        // (who can read this sign-in's address, state included, in the process list) gets
        // nothing, and cannot hold a place among the waiting ones.
        if (loopback_peer_uid(cfd) != ::geteuid()) {
          ::close(cfd);
          // An owner that could not be determined is refused too, since an empty optional compares
          // unequal to every uid.
          log->warn("loopback: ignoring a connection of another user");
          continue;
        }
        // Room for the newest: a flood of idle connections gives way, oldest first.
        if (pending.size() >= kMaxPendingConnections) pending.pop_front();
        // The time limit runs from acceptance and is not extended by arriving bytes, so sending
        // slowly gains nothing.
        pending.push_back(std::unique_ptr<Pending>(new Pending{runtime::Fd(cfd), {}, SteadyClock::now() + timings.connection}));
      }
    }
  }
}

AuthCode authorize(ports::Opener* opener, const Timings& timings, const std::string& endpoint) {
  const auto client_id = config::google_desktop_client_id();
  if (!client_id) throw AppError::msg("google_desktop_unconfigured");
  // 32 bytes encode to 43 characters, the shortest verifier PKCE permits.
  const std::string verifier = b64url_random(32);
  const std::string challenge = pkce_challenge(verifier);
  const std::string state = b64url_random(16);

  LoopbackListener listener;
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.port());
  if (!api::parse_origin(endpoint)) throw AppError::msg("bad google endpoint: " + endpoint);
  const std::string url = api::with_query(endpoint, {{"client_id", *client_id},
                                                     {"redirect_uri", redirect_uri},
                                                     {"response_type", "code"},
                                                     {"scope", "openid email profile"},
                                                     {"code_challenge", challenge},
                                                     {"code_challenge_method", "S256"},
                                                     {"state", state},
                                                     {"access_type", "offline"},
                                                     {"prompt", "select_account"}});
  if (!opener) throw AppError::msg("failed to open browser: no browser opener");
  try {
    opener->open_url(url);
  } catch (const std::exception& e) {
    throw AppError::msg(std::string("failed to open browser: ") + e.what());
  }
  const Callback cb = accept_callback(std::move(listener), state, timings);
  if (cb.state != state) throw AppError::msg("google_login_state_mismatch");
  // An error outweighs a code that came with it, in agreement with the page the browser was shown.
  if (cb.error) throw AppError::msg("google_login_cancelled");
  if (!cb.code || cb.code->empty()) throw AppError::msg("google_login_cancelled");
  // The token exchange has to present the same verifier and redirect address as this request, so
  // both travel with the code.
  return AuthCode{*cb.code, verifier, redirect_uri};
}

}  // namespace qv::oauth
