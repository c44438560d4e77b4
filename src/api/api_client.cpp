/*
 * Sends the platform's API requests and keeps the session they need. JSON calls and authorised
 * downloads go through send_authed, which attaches a bearer token, renews it once after a 401 and
 * repeats the request. A direct session (access and refresh token, mirrored in the keychain) takes
 * precedence over the token read from the content view's cookies. Refreshes queue in one lock, and
 * a failed one can start a back-off that the next attempt consults first. Transfer URLs are
 * fetched without the session, with stall and speed limits on uploads and streamed downloads; a
 * download is written to a temporary file and renamed once complete.
 */
#include "api/api_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "api/records.h"
#include "runtime/log.h"
#include "ports/services.h"
#include "config/config.h"
#include "error/app_error.h"
#include "keychain/keychain.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "runtime/uuid.h"

namespace qv::api {

namespace {

// The value of this cookie is used as the bearer token when no direct session is held.
constexpr const char* kSessionCookie = "quorvane.session";
// Read by adopt_cookie_refresh alone, to turn a cookie sign-in into a direct session.
constexpr const char* kRefreshCookie = "quorvane.refresh";

using SteadyClock = std::chrono::steady_clock;

// A mutex that hands itself over in arrival order, so refresh waiters are served first come,
// first served. A waiter that gives up at its deadline leaves the queue without blocking it.
class FifoMutex {
 public:
  // Draws a ticket and waits until it is served; without a deadline the wait has no end. False
  // means the deadline passed and the mutex is not held, so unlock must not follow.
  bool lock(Deadline deadline) {
    std::unique_lock l(mu_);
    const std::uint64_t ticket = next_++;
    const auto mine = [&] { return serving_ == ticket; };
    if (!deadline) {
      cv_.wait(l, mine);
      return true;
    }
    if (cv_.wait_until(l, *deadline, mine)) return true;
    // The ticket stays in the sequence, so it is noted for unlock to step over. With ticket 0
    // holding and 1 and 2 waiting, a 1 that gives up is put here; unlock then moves serving_ from
    // 0 to 1, erases 1 and goes on to 2. Without the note, ticket 2 would wait for good.
    abandoned_.insert(ticket);
    return false;
  }
  void unlock() {
    {
      std::lock_guard l(mu_);
      ++serving_;
      while (abandoned_.erase(serving_) > 0) ++serving_;
    }
    // Waiters of different tickets share one condition variable, so all are woken: a single
    // wake-up could reach one whose turn it is not, and the right one would sleep on.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> abandoned_;
};

// Holds the FifoMutex for a scope. When the constructor throws at the deadline the destructor does
// not run, so a lock that was not obtained is not released.
class FifoGuard {
 public:
  FifoGuard(FifoMutex& m, Deadline deadline) : m_(m) {
    if (!m_.lock(deadline)) throw AppError::http("operation timed out");
  }
  ~FifoGuard() { m_.unlock(); }
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;

 private:
  FifoMutex& m_;
};

// A value behind a reader-writer lock. get hands out a copy, so what a caller holds may be
// outdated by the next line; a decision that depends on the current value belongs in
// with_exclusive.
template <typename T>
class Guarded {
 public:
  T get() const {
    std::shared_lock l(mu_);
    return value_;
  }
  void set(T v) {
    std::unique_lock l(mu_);
    value_ = std::move(v);
  }
  // Runs f on the value under the exclusive lock, for a check and a change in one step. f must not
  // use the same Guarded again, since the mutex is not recursive.
  template <typename F>
  auto with_exclusive(F&& f) {
    std::unique_lock l(mu_);
    return f(value_);
  }

 private:
  mutable std::shared_mutex mu_;
  T value_{};
};

// Compact JSON text. Invalid UTF-8 in a string becomes the replacement character; the library's
// default handler would throw instead.
std::string json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// The smaller of the request limit and the time left until the deadline, in milliseconds: a limit
// of 30000 with 1200 left gives 1200. A deadline that has passed, or has less than one millisecond
// left, throws, so a zero timeout does not come from it.
long remaining_ms(std::chrono::milliseconds limit, const Deadline& deadline) {
  auto ms = limit.count();
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    if (left <= 0) throw AppError::http("operation timed out");
    if (left < ms) ms = left;
  }
  return static_cast<long>(ms);
}

// Used where a failure must not stop the caller, such as keychain writes: the session then goes on
// in memory.
void drop_errors(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

ApiOptions ApiOptions::from_settings() {
  ApiOptions o;
  o.base_url = config::api_base();
  o.web_origin = config::web_origin();
  o.secrets = keychain::default_store();
  o.access_secrets = keychain::access_store();
  o.clock = runtime::system_clock();
  o.proxies = ProxySettings::from_env();
  return o;
}

struct ApiClient::Impl {
  ApiOptions options;
  std::shared_ptr<Transport> http;
  std::optional<UrlOrigin> base_origin;

  // Source of the cookies; empty until set_content_webview is called, and read_cookie then finds
  // nothing.
  Guarded<std::shared_ptr<ports::ContentView>> content_webview;
  // Last session cookie read, kept so that a request need not ask the content view each time.
  Guarded<std::optional<std::string>> cookie_jwt;
  // Access token of the direct session. While it is set, send_authed does not look at the cookie.
  Guarded<std::optional<std::string>> direct_jwt;
  // Held for the whole of a refresh, network call included, so that one refresh token is not sent
  // by two threads at once.
  FifoMutex refresh_lock;
  Guarded<std::optional<SteadyClock::time_point>> refresh_backoff_until;
  // What ended the last refresh that set the back-off; refresh attempts during the back-off end
  // the same way (a platform out of reach has not ended the session).
  Guarded<std::optional<AppError>> refresh_failure;
  // Answers the platform has given (any status), and their count when a refresh that reached no
  // answer set the back-off: once the platform answers again, that failure is stale, and the
  // back-off over.
  std::atomic<std::uint64_t> platform_answers{0};
  // Value of platform_answers when an unanswered refresh set the back-off; empty when the platform
  // did answer, in which case the back-off runs its full time.
  Guarded<std::optional<std::uint64_t>> unanswered_backoff_at;

  void heard_from_platform() { platform_answers.fetch_add(1, std::memory_order_acq_rel); }
  // The back-off's failure while it runs and still speaks for the platform, else none.
  std::optional<AppError> backoff_failure() {
    // The window is checked first, then the counter. If a refresh got no answer at count 7, the
    // back-off holds while the count is still 7; the next answer to another request makes it 8 and
    // a refresh may be tried at once.
    const auto until = refresh_backoff_until.get();
    if (!until || *until <= now()) return std::nullopt;
    if (const auto at = unanswered_backoff_at.get(); at && *at != platform_answers.load(std::memory_order_acquire))
      return std::nullopt;
    return refresh_failure.get().value_or(AppError::auth_expired());
  }

  // Tokens expire on the platform's clock (see runtime::PlatformClock); made with the options.
  std::unique_ptr<runtime::PlatformClock> platform_clock;

  // Learns the platform's time from the Date of one of its answers; true when it had a usable one.
  bool learn_time(const Response& r) {
    const auto date = r.header("date");
    if (!date) return false;
    // curl_getdate gives -1 for a date it cannot read, which the test below rejects before the
    // clock sees it.
    const std::time_t t = curl_getdate(date->c_str(), nullptr);
    return t >= 0 && platform_clock->learn(static_cast<std::int64_t>(t));
  }
  // A token that came without a dated answer: its issue time stands in for the platform's time.
  void learn_time_from(const std::string& token, bool unless_known) {
    if (unless_known && platform_clock->known()) return;
    if (const auto iat = jwt_issued_at(token)) platform_clock->learn(*iat);
  }
  std::int64_t platform_now() const { return platform_clock->now_unix(); }

  // The platform's time now as it will be once `token` is stored (see learn_time_from).
  std::int64_t platform_now_for(const std::string& token) const {
    // Three sources in order: the clock if it has learned the platform's time, else the token's
    // own issue time if the clock finds it plausible, else the local time. Nothing is learned
    // here, so a token that is then refused leaves the clock as it was.
    if (platform_clock->known()) return platform_now();
    if (const auto iat = jwt_issued_at(token); iat && platform_clock->plausible(*iat)) return *iat;
    return platform_clock->local_unix();
  }

  // The refresh token, once the keychain's answer is in. Asking the Secret Service may start its
  // daemon, which must not hold up the window: the read runs in the background and every use of
  // the token waits for it, so a sign-in can never be overwritten by the stored token.
  Guarded<std::optional<std::string>>& direct_refresh() {
    // Every access through this method waits for the background read. The read itself has to use
    // direct_refresh_, as waiting for its own end would block for good.
    wait_stored();
    return direct_refresh_;
  }
  void wait_stored() {
    // Without a secret store no read was started and the future is not valid, so there is nothing
    // to wait for. The copy gives each waiting thread its own future object.
    if (stored_refresh.valid()) std::shared_future<void>(stored_refresh).wait();
  }

  SteadyClock::time_point now() const { return options.clock->now_steady(); }

  void keychain_save(const std::string& token) {
    if (options.secrets) drop_errors([&] { keychain::save_refresh(*options.secrets, token); });
  }
  // Empties both stores. Each has its own drop_errors, so a failure in the first still lets the
  // second be cleared.
  void keychain_clear() {
    if (options.secrets) drop_errors([&] { keychain::clear_refresh(*options.secrets); });
    if (options.access_secrets) drop_errors([&] { options.access_secrets->clear(); });
  }
  // The access token is kept beside the refresh token only to tell, at a start that cannot reach
  // the platform, who is signed in: the session stands while the platform is out of reach.
  void set_access(const std::string& token) {
    // Memory first: requests can use the token even when the keychain refuses it.
    direct_jwt.set(token);
    if (options.access_secrets) drop_errors([&] { options.access_secrets->save(token); });
  }

  Guarded<std::optional<std::string>> direct_refresh_;
  // Last, so that it is waited for before the members it fills go away.
  std::shared_future<void> stored_refresh;

  // One attempt of an authorised request; the token only goes to the API base's origin.
  Response attempt(const RequestBuilder& build, const std::string& token, const Deadline& deadline) {
    // The builder runs anew for every attempt, since the token is part of the request's headers.
    // It must give the same request for each token.
    Request request = build(token);
    auto origin = parse_origin(request.url);
    // An API base or a request URL that does not parse is refused as well. The check comes before
    // the send, so the token does not leave the process.
    if (!origin || !base_origin || !(*origin == *base_origin))
      throw AppError::http("refusing to send the session to a host other than the platform");
    // Overrides whatever timeout the builder set, and shortens it to the deadline that both
    // attempts share.
    request.timeout_ms = remaining_ms(options.timings.request_timeout, deadline);
    Response answer = http->send(request);
    // Checked before a 401 is taken as the session's end: a login page may answer with any status.
    if (const auto foreign = foreign_answer(answer, base_origin))
      throw AppError::http("not the platform's answer: " + *foreign, AppError::HttpFailure::Intercepted);
    // Counted after the check for foreign answers, so that a network's login page does not lift a
    // back-off set while the platform was out of reach.
    heard_from_platform();
    return answer;
  }
};

ApiClient::ApiClient() : ApiClient(ApiOptions::from_settings()) {}

ApiClient::ApiClient(ApiOptions options) : impl_(std::make_unique<Impl>()) {
  // The clock must be in place before PlatformClock is built on it.
  if (!options.clock) options.clock = runtime::system_clock();
  impl_->options = std::move(options);
  impl_->platform_clock = std::make_unique<runtime::PlatformClock>(impl_->options.clock);
  TransportOptions t;
  t.connect_timeout = impl_->options.timings.connect_timeout;
  t.proxies = impl_->options.proxies;
  impl_->http = std::make_shared<Transport>(std::move(t));
  // Parsed once for the comparison in attempt. If the base does not parse this stays empty, and
  // attempt refuses every authorised request.
  impl_->base_origin = parse_origin(impl_->options.base_url);
  if (impl_->options.secrets) {
    // The task takes the plain Impl pointer, whose target stays put when the unique_ptr is moved.
    Impl* im = impl_.get();
    impl_->stored_refresh = std::async(std::launch::async, [im] {
                              try {
                                // A failed read ends the task with no refresh token held, which
                                // later looks the same as being signed out.
                                im->direct_refresh_.set(keychain::load_refresh(*im->options.secrets));
                              } catch (...) {
                                return;
                              }
                              // An access token is loaded only beside a refresh token; alone it
                              // could not be renewed.
                              if (!im->direct_refresh_.get() || !im->options.access_secrets) return;
                              try {
                                // load_refresh is used on the access store too: it reads the one
                                // token that a store keeps.
                                const auto access = keychain::load_refresh(*im->options.access_secrets);
                                // A sign-in made meanwhile has the newer token.
                                im->direct_jwt.with_exclusive([&](std::optional<std::string>& held) {
                                  if (!held) held = access;
                                });
                              } catch (...) {
                              }
                            }).share();
  }
}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
ApiClient::~ApiClient() = default;

const std::string& ApiClient::base_url() const { return impl_->options.base_url; }
const Timings& ApiClient::timings() const { return impl_->options.timings; }
const runtime::PlatformClock& ApiClient::platform_clock() const { return *impl_->platform_clock; }
Transport& ApiClient::http() { return *impl_->http; }

Response ApiClient::send_authed(const RequestBuilder& build) { return send_authed(build, std::nullopt); }

// Up to two attempts, with one token renewal between them. Statuses other than 401 go back to the
// caller as they are, so a normal return does not mean success; json_or_err or the caller judges
// the status. The deadline covers both attempts and a direct refresh, not each one separately.
Response ApiClient::send_authed(const RequestBuilder& build, Deadline deadline) {
  auto& im = *impl_;
  if (auto direct = im.direct_jwt.get()) {
    Response first = im.attempt(build, *direct, deadline);
    if (first.status != 401) return first;
    // The rejected token is passed along, so that a refresh finished by another thread meanwhile
    // is used instead of starting a second one.
    const std::string fresh = try_refresh_direct(direct, deadline);
    Response second = im.attempt(build, fresh, deadline);
    // The platform refuses even the renewed token, so another refresh would not help. The stored
    // tokens are dropped too, or the next start would take up the same session.
    if (second.status == 401) {
      clear_direct_session();
      throw AppError::auth_expired();
    }
    return second;
  }
  auto cookie = jwt();
  if (!cookie) throw AppError::auth_expired();
  Response first = im.attempt(build, *cookie, deadline);
  if (first.status != 401) return first;
  // The content view may have received a newer cookie since the cached one was read; there is no
  // refresh request on this path.
  auto again = refresh_jwt_from_cookie();
  if (!again) throw AppError::auth_expired();
  Response second = im.attempt(build, *again, deadline);
  if (second.status == 401) throw AppError::auth_expired();
  return second;
}

namespace {

// Sets no timeout; attempt fills it in for each send.
Request bearer_request(std::string method, const std::string& url, const std::string& token) {
  Request r;
  r.method = std::move(method);
  r.url = url;
  r.headers.emplace_back("Authorization", "Bearer " + token);
  return r;
}

void put_json_body(Request& r, const Json& body) {
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = json_text(body);
}

}  // namespace

// The URL is built once, outside the lambda, because the lambda may run twice, once per token. The
// other JSON methods follow the same pattern.
Json ApiClient::get_value_acting(const std::string& path, const Query& query,
                                 const std::optional<std::string>& acting) {
  const std::string url = with_query(base_url() + path, query);
  return json_or_err(send_authed([&](const std::string& token) {
    return with_acting(bearer_request("GET", url, token), acting);
  }));
}

Json ApiClient::get_value(const std::string& path, const Query& query) {
  return get_value_acting(path, query, std::nullopt);
}

Json ApiClient::post_value_acting(const std::string& path, const Query& query, const std::optional<Json>& body,
                                  const std::optional<std::string>& acting) {
  const std::string url = with_query(base_url() + path, query);
  return json_or_err(send_authed([&](const std::string& token) {
    Request r = with_acting(bearer_request("POST", url, token), acting);
    // Without a body no Content-Type is set either, unlike an explicit JSON null, which is sent as
    // the text null.
    if (body) put_json_body(r, *body);
    return r;
  }));
}

Json ApiClient::post_value(const std::string& path, const Query& query, const std::optional<Json>& body) {
  return post_value_acting(path, query, body, std::nullopt);
}

Json ApiClient::patch_value(const std::string& path, const Json& body) {
  const std::string url = base_url() + path;
  return json_or_err(send_authed([&](const std::string& token) {
    Request r = bearer_request("PATCH", url, token);
    put_json_body(r, body);
    return r;
  }));
}

Json ApiClient::put_value(const std::string& path, const Json& body) {
  const std::string url = base_url() + path;
  return json_or_err(send_authed([&](const std::string& token) {
    Request r = bearer_request("PUT", url, token);
    put_json_body(r, body);
    return r;
  }));
}

Json ApiClient::delete_value_acting(const std::string& path, const std::optional<std::string>& acting) {
  const std::string url = base_url() + path;
  return json_or_err(send_authed([&](const std::string& token) {
    return with_acting(bearer_request("DELETE", url, token), acting);
  }));
}

Json ApiClient::delete_value(const std::string& path) { return delete_value_acting(path, std::nullopt); }

Response ApiClient::send_plain(const Request& request) { return send_plain(request, TransferHooks{}); }

// For URLs outside the session: no token is added, and is_transfer_url_allowed decides before
// anything is sent. send_guarded and the streamed downloads pass through here, so the check holds
// for them too.
Response ApiClient::send_plain(const Request& request, const TransferHooks& hooks) {
  if (!is_transfer_url_allowed(request.url)) throw AppError::http("refusing a transfer URL that is not https");
  return impl_->http->send(request, hooks);
}

// For calls made before there is a session. The answer is returned whatever its status, and its
// Date sets the platform clock, so a token checked afterwards can be judged by the platform's
// time.
Response ApiClient::post_unauthed(const std::string& path, const Json& body) {
  Request r;
  r.method = "POST";
  r.url = base_url() + path;
  put_json_body(r, body);
  r.timeout_ms = static_cast<long>(timings().request_timeout.count());
  Response answer = impl_->http->send(r);
  impl_->heard_from_platform();
  impl_->learn_time(answer);
  return answer;
}

// Sends a request while watching its progress from a periodic tick, in two phases: bytes sent
// until the headers arrive, then bytes received. Each phase has a minimum speed and a limit on
// time without growth. The hooks refer to locals of this method, which stay alive because
// send_plain blocks until the transfer ends. A stall throws a transient error out of the tick.
Response ApiClient::send_guarded(const Request& request, std::shared_ptr<std::atomic<std::uint64_t>> sent,
                                 std::uint64_t total, const std::atomic<bool>* cancel) {
  const Timings& t = timings();
  std::uint64_t highest = 0;
  std::chrono::milliseconds no_growth{0};
  // Once the status and headers are in, the rest of the answer is held to the rule of bytes left
  // to send: a peer that announces a body and then goes quiet would otherwise hold the transfer
  // (and an upload slot) for good.
  bool answered = false;
  std::uint64_t received = 0;
  std::uint64_t received_seen = 0;
  std::optional<std::uint64_t> answer_length;
  // Judged while bytes are left to send and while the answer's body arrives, not while the peer
  // works out its answer (the longer limit covers that wait).
  SpeedFloor floor(t.low_speed_bytes, t.low_speed_window);
  floor.restart(0, SpeedFloor::Clock::now());
  TransferHooks hooks;
  hooks.cancel = cancel;
  hooks.tick = t.stall_tick;
  hooks.body_received = &received;
  hooks.on_headers = [&](int, const Headers& headers) {
    answered = true;
    // The wait for the headers must not count against the body, so both measures start afresh
    // here.
    no_growth = std::chrono::milliseconds(0);
    answer_length = content_length(headers);
    floor.restart(received, SpeedFloor::Clock::now());
  };
  hooks.on_tick = [&] {
    const auto stalled = [&](std::chrono::milliseconds limit) {
      // Time is counted in ticks, not read from a clock: with a tick of 1 s and a limit of 30 s,
      // the thirtieth tick in a row without growth reaches the limit. Each call adds one tick, so
      // it may be called once per tick at most.
      no_growth += t.stall_tick;
      return no_growth >= limit;
    };
    const auto secs = [&] { return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(no_growth).count()); };
    const auto now = SpeedFloor::Clock::now();
    if (answered) {
      const auto of_answer = [&](std::uint64_t n) {
        return std::to_string(n) + (answer_length ? " of " + std::to_string(*answer_length) : std::string()) +
               " bytes of the answer";
      };
      // The speed is judged before growth, as a trickle of a few bytes per tick would reset
      // no_growth each time and otherwise go on without end.
      if (floor.too_slow(received, now))
        throw AppError::transient("transfer stalled: " + speed_floor_text(floor) + " after " + of_answer(received));
      if (received > received_seen) {
        received_seen = received;
        no_growth = std::chrono::milliseconds(0);
        return;
      }
      if (!stalled(t.stall_while_sending)) return;
      throw AppError::transient("transfer stalled: no progress for " + secs() + "s after " + of_answer(received_seen));
    }
    // With no counter the count stays 0. If total is 0 as well, nothing is left to send, and the
    // limit for awaiting the answer applies from the start.
    const std::uint64_t count = sent ? sent->load(std::memory_order_relaxed) : 0;
    if (count < total && floor.too_slow(count, now))
      throw AppError::transient("transfer stalled: " + speed_floor_text(floor) + " after " + std::to_string(count) +
                                " of " + std::to_string(total) + " bytes");
    // highest is a peak. If the counter is set back, for a body sent again, it shows growth only
    // once it passes the earlier peak.
    if (count > highest) {
      highest = count;
      no_growth = std::chrono::milliseconds(0);
      return;
    }
    // The limit depends on what is still to send: with total 1000, a peak of 999 falls under
    // stall_while_sending and a peak of 1000 under stall_awaiting_answer.
    if (!stalled(highest < total ? t.stall_while_sending : t.stall_awaiting_answer)) return;
    throw AppError::transient("transfer stalled: no progress for " + secs() + "s after " + std::to_string(highest) +
                              " of " + std::to_string(total) + " bytes");
  };
  return send_plain(request, hooks);
}

Response send_with_stall_guard(ApiClient& client, const Request& request,
                               std::shared_ptr<std::atomic<std::uint64_t>> sent, std::uint64_t total,
                               const std::atomic<bool>* cancel) {
  return client.send_guarded(request, std::move(sent), total, cancel);
}

// Describes length bytes of the file from offset, to be read when the request is sent. The counter
// should be the one given to send_guarded, which judges the upload by it.
FileBody tracked_file_body(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length,
                           std::shared_ptr<std::atomic<std::uint64_t>> sent) {
  FileBody body;
  body.path = path;
  body.offset = offset;
  body.length = length;
  body.sent = std::move(sent);
  return body;
}

// --- Downloads ---------------------------------------------------------------------------

namespace {

// The partial file of one download and the folders made for it; removes both unless committed.
class PartialDownload {
 public:
  // Touches nothing on disk until open is called, so a request that fails early leaves no file or
  // folder behind.
  explicit PartialDownload(std::filesystem::path dest, bool create_folders = true)
      : dest_(std::move(dest)), create_folders_(create_folders) {}
  ~PartialDownload() { abandon(); }

  void open() {
    const auto parent = dest_.parent_path();
    if (!parent.empty() && create_folders_) make_folders(parent);
    // A hidden name beside the target, such as ".IMG_1.jpg.1a2b3c4d.part" for IMG_1.jpg. Being in
    // the same folder keeps the final rename within one file system, and the random part keeps
    // parallel downloads of one name apart.
    const std::string name = "." + dest_.filename().string() + "." + runtime::uuid_v4().substr(0, 8) + ".part";
    temp_ = parent.empty() ? std::filesystem::path(name) : parent / name;
    // O_EXCL makes an existing file of that name an error instead of writing into it.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      const int err = errno;
      // Cleared because this object did not create the file: abandon would otherwise remove one
      // that belongs to someone else. errno is saved first, as clearing could change it.
      temp_.clear();
      throw AppError::io_errno(err);
    }
  }

  void write(const char* data, std::size_t n) {
    // write may take fewer bytes than offered, so the rest is offered again; a call interrupted by
    // a signal is repeated.
    while (n > 0) {
      const ssize_t w = ::write(fd_, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw AppError::io_errno(errno);
      }
      data += w;
      n -= static_cast<std::size_t>(w);
      written_ += static_cast<std::uint64_t>(w);
    }
  }

  // Puts the finished file in place of dest_, replacing a file already there, and returns the
  // number of bytes written.
  std::uint64_t commit() {
    // Data reaches the disk before the name does, so that dest_ does not name a half-written file
    // after a crash.
    close_synced();
    std::error_code ec;
    std::filesystem::rename(temp_, dest_, ec);
    if (ec) throw AppError::io(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    // Clearing both disarms abandon. On the throw above they stay set, and the destructor removes
    // the partial file and the folders.
    temp_.clear();
    made_.clear();
    return written_;
  }

  // Moves the file under the first free name of `names` without ever replacing a file, also one
  // that appears meanwhile.
  SavedFile commit_new(const std::function<std::string(int)>& names, int attempts) {
    close_synced();
    const auto folder = dest_.parent_path();
    for (int i = 0; i < attempts; ++i) {
      const auto candidate = folder / names(i);
      const int err = move_no_replace(temp_, candidate);
      // A taken name moves on to the next one; other errors would be the same for every name and
      // end the search.
      if (err == EEXIST) continue;
      if (err != 0) throw AppError::io_errno(err);
      temp_.clear();
      made_.clear();
      return {written_, candidate};
    }
    throw AppError::io("no free file name for " + names(0));
  }

  bool opened() const { return fd_ >= 0; }

 private:
  void close_synced() {
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      throw AppError::io_errno(errno);
    }
    fd_ = -1;
  }

  // 0, EEXIST or another errno. Falls back to link + unlink on file systems without
  // RENAME_NOREPLACE (NFS), and to a checked rename on those without hard links either.
  static int move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only errors that mean the flag or the call is not supported lead to the fallbacks; EEXIST
    // and real failures are returned as they are.
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // link fails with EEXIST when the target exists, so it claims the name in one step. After it
    // both names lead to the same file, and the old one is removed.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    err = errno;
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EXDEV) return err;
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as a taken
    // name.
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    return 0;
  }

  void make_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // Lists the absent folders before they are made, as afterwards new and old ones look alike.
    // For /a/b/c with only /a present that gives /a/b/c, then /a/b.
    for (auto p = folder; !p.empty() && !std::filesystem::exists(p); p = p.parent_path()) {
      missing.push_back(p);
      // The root is its own parent, so without this the loop would not end if even the root seemed
      // absent.
      if (p == p.parent_path()) break;
    }
    try {
      runtime::make_private_folders(folder);
      made_ = std::move(missing);  // deepest first
    } catch (const std::system_error&) {
      // A failure shows in the file's own open.
    }
  }

  void abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    if (!temp_.empty()) std::filesystem::remove(temp_, ec);
    // Deepest first, since a parent can be removed only once its child is gone. A folder that
    // something else has used meanwhile is not empty; its removal fails and the error is ignored.
    for (const auto& dir : made_) std::filesystem::remove(dir, ec);  // only when still empty
  }

  std::filesystem::path dest_;
  std::filesystem::path temp_;
  std::vector<std::filesystem::path> made_;
  bool create_folders_ = true;
  int fd_ = -1;
  std::uint64_t written_ = 0;
};

}  // namespace

namespace {

// Streams a GET of `url` into `file`, abandoning it when the body stops growing for
// Timings::download_stall. Returns once the whole body is in the (still uncommitted) file.
void fetch_into(ApiClient& client, const std::string& url, PartialDownload& file) {
  Request request;
  request.url = url;
  int status = 0;
  std::string error_body;
  // 1 MiB: the body of an error answer is held in memory for the message, and what goes beyond
  // this is dropped.
  constexpr std::size_t kErrorBodyLimit = 1 << 20;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t seen = 0;
  std::chrono::milliseconds no_growth{0};
  const Timings& t = client.timings();
  // Judged once the body arrives; the wait for the headers has the no-growth limit alone.
  SpeedFloor floor(t.low_speed_bytes, t.low_speed_window);
  bool answered = false;
  TransferHooks hooks;
  hooks.tick = t.stall_tick;
  hooks.on_headers = [&](int s, const Headers& headers) {
    status = s;
    answered = true;
    floor.restart(received, SpeedFloor::Clock::now());
    // The file is opened for a 2xx alone, so an error answer creates no file or folders; its body
    // is collected as text below.
    if (!is_2xx(s)) return;
    // The announced length serves the stall messages; it stays empty when the header gives none.
    if (const auto length = content_length(headers)) total = *length;
    file.open();
  };
  hooks.on_body = [&](const char* data, std::size_t n) {
    // Counts file and error bodies alike, so a stalled error answer is noticed too.
    received += n;
    if (is_2xx(status)) file.write(data, n);
    else if (error_body.size() < kErrorBodyLimit) error_body.append(data, std::min(n, kErrorBodyLimit - error_body.size()));
    return true;
  };
  hooks.on_tick = [&] {
    // Before the headers arrive received stays 0, and the no-growth limit below also bounds that
    // wait.
    if (answered && floor.too_slow(received, SpeedFloor::Clock::now()))
      throw AppError::transient("transfer stalled: " + speed_floor_text(floor) + " after " + std::to_string(received) +
                                (total ? " of " + std::to_string(*total) : std::string()) + " bytes");
    if (received > seen) {
      seen = received;
      no_growth = std::chrono::milliseconds(0);
      return;
    }
    no_growth += t.stall_tick;
    if (no_growth < t.download_stall) return;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(no_growth).count();
    throw AppError::transient("transfer stalled: no progress for " + std::to_string(secs) + "s after " +
                              std::to_string(seen) + (total ? " of " + std::to_string(*total) : std::string()) +
                              " bytes");
  };
  Response r = client.send_plain(request, hooks);
  if (!is_2xx(r.status)) throw AppError::backend(static_cast<std::uint16_t>(r.status), runtime::lossy_utf8(error_body));
  if (!file.opened()) file.open();  // a 2xx answer whose headers were never reported
}

// "IMG_1.jpg", "IMG_1 (2).jpg", "IMG_1 (3).jpg" …; the extension is what follows the last
// period that is not the first character.
std::string numbered_name(const std::string& name, int index) {
  // Index 0 is the plain name and index 1 gives (2), as the plain one counts as the first.
  // "a.tar.gz" becomes "a.tar (2).gz", and ".profile" becomes ".profile (2)", since its only
  // period comes first.
  if (index == 0) return name;
  const auto dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string suffix = " (" + std::to_string(index + 1) + ")";
  return has_ext ? name.substr(0, dot) + suffix + name.substr(dot) : name + suffix;
}

}  // namespace

// Replaces an existing dest and makes missing folders. On any throw the destructor of file removes
// what was begun.
std::uint64_t ApiClient::download_to(const std::string& url, const std::filesystem::path& dest) {
  PartialDownload file(dest);
  fetch_into(*this, url, file);
  return file.commit();
}

// Saves under a name not yet taken and returns the path used. The folder must exist already; a
// missing one shows as an error when the partial file is opened.
SavedFile ApiClient::download_new(const std::string& url, const std::filesystem::path& folder, const std::string& name) {
  // The name is joined to the folder, so a slash or a dot name would lead to another place than a
  // file directly in it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw AppError::io("not a plain file name");
  PartialDownload file(folder / name, /*create_folders=*/false);
  fetch_into(*this, url, file);
  // Indexes 0 to 9999, so the last name tried ends in (10000).
  constexpr int kAttempts = 10'000;
  return file.commit_new([&name](int i) { return numbered_name(name, i); }, kAttempts);
}

// Unlike the streamed downloads, this takes the whole answer into memory through send_authed,
// which needs the status to decide on a second attempt. The file is begun only after a 2xx.
std::uint64_t ApiClient::download_authed_to(const std::string& path, const std::filesystem::path& dest) {
  const std::string url = base_url() + path;
  const Response r = send_authed([&url](const std::string& token) { return bearer_request("GET", url, token); });
  if (!is_2xx(r.status)) throw AppError::backend(static_cast<std::uint16_t>(r.status), runtime::lossy_utf8(r.body));
  PartialDownload file(dest);
  file.open();
  file.write(r.body.data(), r.body.size());
  return file.commit();
}

// --- Cookie session ------------------------------------------------------------------------

void ApiClient::set_content_webview(std::shared_ptr<ports::ContentView> view) {
  impl_->content_webview.set(std::move(view));
}

// No view, a view that throws and an absent cookie all give none; callers cannot tell them apart.
std::optional<std::string> ApiClient::read_cookie(const std::string& name) {
  auto view = impl_->content_webview.get();
  if (!view) return std::nullopt;
  std::vector<ports::Cookie> cookies;
  try {
    cookies = view->cookies_for(impl_->options.web_origin);
  } catch (...) {
    return std::nullopt;
  }
  for (const auto& c : cookies)
    if (c.name == name) return c.value;
  return std::nullopt;
}

std::optional<std::string> ApiClient::refresh_jwt_from_cookie() {
  auto value = read_cookie(kSessionCookie);
  // Stored even when empty, so a cookie that is gone also drops the cached token.
  impl_->cookie_jwt.set(value);
  return value;
}

std::optional<std::string> ApiClient::jwt() {
  // Only a token that was found counts as cached; while there is none, each call asks the content
  // view again.
  if (auto cached = impl_->cookie_jwt.get()) return cached;
  return refresh_jwt_from_cookie();
}

void ApiClient::clear_jwt() { impl_->cookie_jwt.set(std::nullopt); }

// --- Direct session ------------------------------------------------------------------------

void ApiClient::set_direct_session(const std::string& access_token, const std::optional<std::string>& refresh_token) {
  // Waits for the background read, which would otherwise put the stored refresh token over this
  // newer one.
  impl_->wait_stored();
  impl_->learn_time_from(access_token, /*unless_known=*/true);
  impl_->set_access(access_token);
  // With no refresh token, or a blank one, the one already held stays in use.
  if (refresh_token && !runtime::is_blank(*refresh_token)) {
    impl_->direct_refresh().set(*refresh_token);
    impl_->keychain_save(*refresh_token);
  }
}

std::optional<SessionClaims> ApiClient::start_direct_session(const std::string& access_token,
                                                             const std::optional<std::string>& refresh_token) {
  // The claims are decoded before anything is stored, so a token that does not pass leaves the
  // present session and its keychain entries untouched.
  auto claims = decode_jwt_claims(access_token, impl_->platform_now_for(access_token));
  if (claims) set_direct_session(access_token, refresh_token);
  return claims;
}

void ApiClient::adopt_cookie_refresh() {
  // A refresh token already held wins over the cookie.
  if (impl_->direct_refresh().get()) return;
  auto cookie = read_cookie(kRefreshCookie);
  if (!cookie || runtime::is_blank(*cookie)) return;
  const std::string token(runtime::trim_unicode(*cookie));
  impl_->direct_refresh().set(token);
  impl_->keychain_save(token);
}

void ApiClient::ensure_direct_session() {
  adopt_cookie_refresh();
  if (!impl_->direct_refresh().get()) return;
  auto access = impl_->direct_jwt.get();
  // An access token that still decodes at the platform's time is kept, and no request is made.
  if (access && decode_jwt_claims(*access, impl_->platform_now())) return;
  // A failed refresh is not reported here; whether a session stands has to be asked afterwards,
  // for example with decode_session.
  drop_errors([&] { try_refresh_direct(access); });
}

// Returns a usable access token, by a refresh request if needed. stale is the token the caller saw
// fail; without one, a token already held does not count as an answer. Throws the back-off's
// failure, an expired session or the failure of this refresh.
std::string ApiClient::try_refresh_direct(const std::optional<std::string>& stale, Deadline deadline) {
  auto& im = *impl_;
  FifoGuard hold(im.refresh_lock, deadline);
  if (stale) {
    // Checked once the lock is held. If three requests fail with token A, the first gets B; the
    // other two then find B, differing from A, and return it without a request. It also comes
    // before the back-off, which need not stop a caller for whom a newer token is there.
    if (auto current = im.direct_jwt.get(); current && *current != *stale) return *current;
  }
  if (auto failure = im.backoff_failure()) throw *failure;
  const auto refresh = im.direct_refresh().get();
  if (!refresh) throw AppError::auth_expired();

  Request request;
  request.method = "POST";
  request.url = base_url() + "/auth/attendee/refresh";
  put_json_body(request, Json{{"refresh_token", *refresh}});
  // Refresh tokens rotate: a refresh sent twice (libcurl sends again by itself when a reused
  // connection drops without an answer) has its second copy refused, which would end the session.
  request.fresh_connection = true;
  Response response;
  try {
    request.timeout_ms = remaining_ms(im.options.timings.request_timeout, deadline);
    response = im.http->send(request);
  } catch (const AppError& e) {
    // No answer came, so the next answer the platform gives to another request ends this back-off
    // early.
    back_off_after(e, /*answered=*/false);
    throw;
  }
  im.heard_from_platform();
  const bool dated = im.learn_time(response);
  if (response.status == 401 || response.status == 403) {
    // Clears only if the refused token is still the one held: a sign-in made during the request
    // has stored another, which must survive. No back-off is set, as without a token the next call
    // stops before any request.
    clear_direct_session_if(*refresh);
    throw AppError::auth_expired();
  }
  // Other statuses, such as 503, say nothing about the token, so the session stays and further
  // refreshes wait.
  if (!is_2xx(response.status)) {
    const auto e = AppError::backend(static_cast<std::uint16_t>(response.status), "refresh unavailable");
    back_off_after(e, /*answered=*/true);
    throw e;
  }
  RefreshResp answer;
  try {
    answer = decode<RefreshResp>(response.body);
  } catch (const AppError& e) {
    back_off_after(e, /*answered=*/true);
    throw;
  }
  end_refresh_backoff();
  // If the answer had a usable Date, the token's issue time is used only when the clock still
  // knows no time; without one, it is given to the clock even over an earlier reading.
  im.learn_time_from(answer.access_token, /*unless_known=*/dated);
  im.set_access(answer.access_token);
  // The new refresh token takes the place of the one just spent, in memory and in the keychain. If
  // the answer brings none, the old one is kept.
  if (answer.refresh_token && !runtime::is_blank(*answer.refresh_token)) {
    im.direct_refresh().set(*answer.refresh_token);
    im.keychain_save(*answer.refresh_token);
  }
  return answer.access_token;
}

void ApiClient::end_refresh_backoff() {
  impl_->refresh_backoff_until.set(std::nullopt);
  impl_->refresh_failure.set(std::nullopt);
  impl_->unanswered_backoff_at.set(std::nullopt);
}

void ApiClient::back_off_after(const AppError& failure, bool answered) {
  impl_->refresh_failure.set(failure);
  impl_->unanswered_backoff_at.set(answered ? std::nullopt
                                            : std::optional(impl_->platform_answers.load(std::memory_order_acquire)));
  // Written last, so that whoever sees the window running also finds the reason and the counter
  // that belong to it.
  impl_->refresh_backoff_until.set(impl_->now() + impl_->options.timings.refresh_backoff);
}

void ApiClient::clear_direct_session() {
  // A read still under way could put the stored tokens back after they were cleared, so it has to
  // end first.
  impl_->wait_stored();
  impl_->direct_jwt.set(std::nullopt);
  impl_->direct_refresh().set(std::nullopt);
  impl_->keychain_clear();
}

void ApiClient::clear_direct_session_if(const std::string& rejected) {
  // Comparison and reset happen under one lock. With a separate get and set, a token stored
  // between the two would be wiped.
  const bool cleared = impl_->direct_refresh().with_exclusive([&](std::optional<std::string>& held) {
    if (!held || *held != rejected) return false;
    held.reset();
    return true;
  });
  if (!cleared) return;
  impl_->direct_jwt.set(std::nullopt);
  impl_->keychain_clear();
}

void ApiClient::revoke_refresh() {
  const auto refresh = impl_->direct_refresh().get();
  if (!refresh) return;
  const std::string url = base_url() + "/auth/logout";
  const Json body{{"refresh_token", *refresh}};
  // One fixed point in time for the whole call: both attempts, the wait for the refresh lock and a
  // refresh share it, so signing out is not held up longer than revoke_limit.
  const auto deadline = SteadyClock::now() + timings().revoke_limit;
  auto log = log::get("api");
  try {
    send_authed(
        [&](const std::string& token) {
          Request r = bearer_request("POST", url, token);
          put_json_body(r, body);
          return r;
        },
        deadline);
  } catch (const AppError& e) {
    if (SteadyClock::now() >= deadline) log->warn("refresh-token revoke timed out — signing out locally");
    else log->warn("refresh-token revoke failed: {}", e.what());
  }
}

// Works on the tokens in memory, without a request or a cookie read. A direct token that does not
// decode gives none, even when a cookie token is held.
std::optional<SessionClaims> ApiClient::decode_session() {
  if (auto direct = impl_->direct_jwt.get()) return decode_jwt_claims(*direct, impl_->platform_now());
  if (auto cookie = impl_->cookie_jwt.get()) return decode_jwt_claims(*cookie, impl_->platform_now());
  return std::nullopt;
}

std::optional<SessionClaims> ApiClient::held_session() {
  const auto direct = impl_->direct_jwt.get();
  if (!direct || !impl_->direct_refresh().get()) return std::nullopt;
  // No expiry lies before the smallest possible time, so an access token that has run out still
  // tells who is signed in. The refresh token is required above because it is what lets such a
  // session go on.
  return decode_jwt_claims(*direct, std::numeric_limits<std::int64_t>::min());
}

std::optional<std::string> ApiClient::direct_access_token() const { return impl_->direct_jwt.get(); }
std::optional<std::string> ApiClient::direct_refresh_token() const { return impl_->direct_refresh().get(); }
std::optional<std::string> ApiClient::cached_cookie_token() const { return impl_->cookie_jwt.get(); }

// --- Answers and headers -------------------------------------------------------------------

Json json_or_err(const Response& response) {
  std::string text = runtime::lossy_utf8(response.body);
  if (response.status == 403) throw AppError::forbidden(std::move(text));
  if (!is_2xx(response.status)) throw AppError::backend(static_cast<std::uint16_t>(response.status), std::move(text));
  if (runtime::is_blank(text)) return Json(nullptr);
  try {
    return types::parse_json(text);
  } catch (const types::JsonReadError& e) {
    throw AppError::json(e.what());
  }
}

// Adds the acting photographer's header. None, or an id that is blank after trimming, leaves the
// request unchanged, so it runs as the signed-in user.
Request with_acting(Request request, const std::optional<std::string>& acting) {
  if (!acting) return request;
  const std::string id(runtime::trim_unicode(*acting));
  if (id.empty()) return request;
  if (!is_valid_header_value(id)) {
    // The request is marked and returned without the header, not thrown, so the builder still
    // yields a request.
    request.invalid = "invalid header value for \"X-Acting-Photographer-Id\"";
    return request;
  }
  request.headers.emplace_back("X-Acting-Photographer-Id", id);
  return request;
}

// Reads the header as whole seconds; the sign is kept, so "-5" gives -5 and the caller must expect
// negatives. The date form, an empty value, a lone sign and numbers beyond 64 bits give none.
std::optional<std::int64_t> retry_after_header(const Response& response) {
  auto value = response.header("retry-after");
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  std::string_view s = *value;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that the minimum of the range parses too.
  std::int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tests for overflow before multiplying. Division rounds towards zero, so with n at
    // -922337203685477580 a digit 8 is accepted and gives exactly the minimum, while a 9 makes the
    // bound ...579 and is refused.
    if (n < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    n = n * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart: "-9223372036854775808" parses, but the same digits
    // without the minus do not.
    if (n == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    n = -n;
  }
  return n;
}

// Adds the seconds to an error body, inside "detail" when that is an object and at the top level
// otherwise, so {"detail":"slow down"} gets the field beside detail. A body that is not a JSON
// object comes back unchanged; a changed one is written anew in compact form.
std::string enrich_retry_after(const std::string& body, std::optional<std::int64_t> seconds) {
  if (!seconds) return body;
  Json v;
  try {
    v = types::parse_json(body);
  } catch (const types::JsonReadError&) {
    return body;
  }
  if (!v.is_object()) return body;
  if (auto detail = v.find("detail"); detail != v.end() && detail->is_object()) (*detail)["retry_after_seconds"] = *seconds;
  else v["retry_after_seconds"] = *seconds;
  return json_text(v);
}

}  // namespace qv::api
