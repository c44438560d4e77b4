#pragma once
// The HTTP transport under the platform client: libcurl, with a pool of reusable handles whose
// connections stay open between requests (at most TransportOptions::max_idle_connections idle
// handles, each keeping its connections to a few origins for idle_connection_age), and one share
// handle for DNS and TLS sessions only. Every request carries "x-client" and the user agent.
// Redirects are never followed. Thread-safe: any number of threads may send at once, each request
// runs on the calling thread through a handle of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/http.h"
#include "error/app_error.h"

namespace qv::api {

// Proxies as the environment names them. libcurl itself ignores upper-case HTTP_PROXY (a CGI
// hazard), so the choice is made here and handed to libcurl explicitly.
struct ProxySettings {
  std::optional<std::string> all;
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::optional<std::string> no_proxy;

  // ALL_PROXY, HTTP_PROXY, HTTPS_PROXY, NO_PROXY; the upper-case name wins over the lower-case one.
  static ProxySettings from_env();
  // The proxy for a URL's scheme, or none (direct).
  std::optional<std::string> for_url(const std::string& url) const;
};

// The most an answer collected in memory may hold. The largest answers the page asks for (every
// event of an account, the duplicate check of a whole card, a 200-item gallery page) stay within
// a few MiB even for a busy studio; this leaves room several times over, and past it a hostile or
// broken peer can no longer make a reply of gigabytes.
inline constexpr std::uint64_t kMaxAnswerBytes = 16ull * 1024 * 1024;

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::seconds tcp_keepalive{60};
  std::chrono::seconds idle_connection_age{90};
  long max_idle_connections = 32;
  ProxySettings proxies;
  // Answers collected into Response::body: a longer one is abandoned as soon as its length (or
  // what has arrived) shows it, with AppError::Http "response too large". Bodies handed to
  // TransferHooks::on_body are the hook's to bound.
  std::uint64_t max_answer_bytes = kMaxAnswerBytes;
};

// The floor under a stall watch: a transfer that keeps moving, but by fewer than `bytes` in any
// `window`, is stalled too, however often it moves (a peer trickling a byte a minute would
// otherwise hold it for good). Fed the transfer's byte count at each look; not thread-safe.
class SpeedFloor {
 public:
  using Clock = std::chrono::steady_clock;
  SpeedFloor(std::uint64_t bytes, std::chrono::milliseconds window) : bytes_(bytes), window_(window) {}
  // Starts judging afresh from `count` (a new phase of the exchange, where moving starts again).
  void restart(std::uint64_t count, Clock::time_point now);
  // True when less than `bytes` moved over the last whole window.
  bool too_slow(std::uint64_t count, Clock::time_point now);
  std::uint64_t bytes() const { return bytes_; }
  std::chrono::milliseconds window() const { return window_; }

 private:
  std::uint64_t bytes_;
  std::chrono::milliseconds window_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> looks_;
};

// "less than 1 KiB in 60s", for stall texts.
std::string speed_floor_text(const SpeedFloor& floor);

// Per-exchange observers. Hooks run on the sending thread.
struct TransferHooks {
  // Called once the final status and headers are in. Exceptions of the hooks end the exchange and
  // are rethrown by send().
  std::function<void(int status, const Headers& headers)> on_headers;
  // Receives the body; without it the body is collected into Response::body. Returning false
  // ends the transfer as a failure.
  std::function<bool(const char* data, std::size_t size)> on_body;
  // Called about every `tick` while the exchange runs; it may throw to abandon the request.
  std::function<void()> on_tick;
  // When given, the transport adds to it every byte of the answer's body as it arrives (collected
  // or handed to on_body), so that on_tick can tell a moving answer from a stalled one.
  std::uint64_t* body_received = nullptr;
  std::chrono::milliseconds tick{1000};
  // libcurl's own low-speed limit for the whole exchange (0 bytes: none): fewer than `bytes` per
  // `low_speed_window` on average, for that long, ends it with AppError::Http "transfer stalled:
  // …". Counts the wait for the answer too, so it suits downloads, not uploads awaiting a reply.
  std::uint64_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_window{60};
  // Abandons the exchange with AppError::Http("request cancelled") once it is set.
  const std::atomic<bool>* cancel = nullptr;
};

// Requests sent on this thread while a scope lives are abandoned, like TransferHooks::cancel, once
// its flag is set: the upload engine stops every request of its own at once without handing a flag
// to each call. Scopes nest; the innermost one counts. The flag must outlive the scope.
class CancelScope {
 public:
  explicit CancelScope(const std::atomic<bool>* flag);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
  // The flag of the innermost scope on this thread, or null.
  static const std::atomic<bool>* current();

 private:
  const std::atomic<bool>* previous_;
};

// Where the bytes of file bodies sent on this thread are counted, as the transport reports them
// sent: the upload engine's speed. add() runs on the sending thread at each progress report, so
// it must be cheap. Scopes nest; the innermost one counts. The meter must outlive the scope.
class SentMeter {
 public:
  virtual ~SentMeter() = default;
  virtual void add(std::uint64_t bytes) noexcept = 0;
};

class SentMeterScope {
 public:
  explicit SentMeterScope(SentMeter* meter);
  ~SentMeterScope();
  SentMeterScope(const SentMeterScope&) = delete;
  SentMeterScope& operator=(const SentMeterScope&) = delete;
  // The meter of the innermost scope on this thread, or null.
  static SentMeter* current();

 private:
  SentMeter* previous_;
};

// How a failed exchange came about, from libcurl's result code: whether the answer's headers were
// in, and whether any byte of the request had left.
AppError::HttpFailure failure_kind(int curl_code, bool answered, bool request_left);

class Transport {
 public:
  explicit Transport(TransportOptions options = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends one request. Throws AppError::Http on any transport failure (connection, TLS, time
  // limit, refused header value, an answer over max_answer_bytes); the text never carries the
  // URL. A file body that cannot be opened or read, or ends before its length, is AppError::Io.
  Response send(const Request& request, const TransferHooks& hooks = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::api
