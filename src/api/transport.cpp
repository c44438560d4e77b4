#include "api/transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "error/app_error.h"
#include "runtime/files.h"
#include "runtime/text.h"

namespace qv::api {

// Only a failure before any byte of the request left says nothing of the peer: no name, no
// connection, no TLS handshake, or a time-out while getting there. Once the request went out, the
// peer may have acted on it; an answer that breaks off after its headers is worth another attempt
// too, but what was asked may have taken effect. A certificate that is not the host's is someone
// else answering in its place.
AppError::HttpFailure failure_kind(int curl_code, bool answered, bool request_left) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OPERATION_TIMEDOUT:
      return request_left ? AppError::HttpFailure::Timeout : AppError::HttpFailure::Connect;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
      return AppError::HttpFailure::Connect;
    case CURLE_PEER_FAILED_VERIFICATION:
      return AppError::HttpFailure::Intercepted;
    case CURLE_SEND_ERROR:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
      if (answered) return AppError::HttpFailure::Cut;
      return request_left ? AppError::HttpFailure::Send : AppError::HttpFailure::Connect;
    case CURLE_PARTIAL_FILE:  // the body ended before the length it announced
      return answered ? AppError::HttpFailure::Cut : AppError::HttpFailure::Other;
    default:
      return AppError::HttpFailure::Other;
  }
}

namespace {

std::optional<std::string> env_nonblank(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto v = config::env_utf8(name); v && v->find_first_not_of(" \t") != std::string::npos) return v;
  }
  return std::nullopt;
}

std::once_flag g_curl_init;

// libcurl's upload buffer: how much a file body hands over per read.
constexpr long kUploadBuffer = 1024 * 1024;

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) throw AppError::http("out of memory building request headers");
    list = next;
  }
};

// The streamed body of a FileBody: as much per hand-over as libcurl asks for (its upload buffer).
// Its counter follows what libcurl reports as sent, not what was handed over: a whole buffer
// handed over at once would leave the counter still for as long as a slow link takes to send it,
// and a small body would count as sent before a byte has left.
struct FileSource {
  int fd = -1;
  std::uint64_t remaining = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
  // Why the file could not be read, kept for the error that ends the exchange: a card or disk
  // that fails is the file's fault, not the network's.
  std::optional<AppError> error;
  SentMeter* meter = nullptr;
  std::uint64_t metered = 0;  // of the bytes reported sent, those given to `meter`
  BodyDigest* digest = nullptr;
  ~FileSource() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void BodyDigest::feed(const char* data, std::size_t size) {
  const auto note_marks = [&] {
    for (const auto m : marks)
      if (m == fed && std::none_of(at_marks.begin(), at_marks.end(), [&](const auto& a) { return a.first == m; }))
        at_marks.emplace_back(m, hash.hex());
  };
  note_marks();
  while (size > 0) {
    std::uint64_t take = size;
    for (const auto m : marks)
      if (m > fed) {
        take = std::min<std::uint64_t>(take, m - fed);
        break;
      }
    hash.update(data, static_cast<std::size_t>(take));
    fed += take;
    data += take;
    size -= static_cast<std::size_t>(take);
    note_marks();
  }
}

namespace {

std::size_t read_file_chunk(char* buffer, std::size_t size, std::size_t nitems, void* userp) {
  auto* src = static_cast<FileSource*>(userp);
  if (src->remaining == 0) return 0;
  std::size_t want = size * nitems;
  if (want > src->remaining) want = static_cast<std::size_t>(src->remaining);
  ssize_t got;
  do {
    got = ::read(src->fd, buffer, want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    src->error = AppError::io_errno(errno);
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    src->error = AppError::io("file ended before the expected length");
    return CURL_READFUNC_ABORT;
  }
  src->remaining -= static_cast<std::uint64_t>(got);
  if (src->digest) src->digest->feed(buffer, static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

// Unsent bytes a connection's socket may queue before it stops taking more. The kernel's own
// send buffer grows to megabytes, and a writer is woken only once a third of it has drained: on a
// slow uplink the bytes libcurl reports as sent would then jump by megabytes minutes apart. With
// this bound they follow the link within a few seconds, while in-flight data (the congestion
// window) stays unbounded, so fast links keep their throughput.
constexpr int kNotSentLowWater = 64 * 1024;

int on_socket_created(void*, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const int lowat = kNotSentLowWater;
    // Best effort: a socket that refuses it (not TCP) sends as before.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
  }
  return CURL_SOCKOPT_OK;
}

int on_transfer_progress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* src = static_cast<FileSource*>(userp);
  if (ulnow <= 0) return 0;
  // The counter only grows, whatever libcurl reports on a rewind.
  const auto now = static_cast<std::uint64_t>(ulnow);
  if (src->sent) {
    std::uint64_t seen = src->sent->load(std::memory_order_relaxed);
    while (now > seen && !src->sent->compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }
  if (src->meter && now > src->metered) {
    src->meter->add(now - src->metered);
    src->metered = now;
  }
  return 0;
}

struct Exchange {
  Response response;
  const TransferHooks* hooks = nullptr;
  // How much of a body collected into `response` may arrive; 0 when none is collected (on_body
  // takes it, or a HEAD has none).
  std::uint64_t collect_limit = 0;
  bool headers_done = false;
  bool body_refused = false;
  bool too_large = false;
  bool malformed_length = false;
  std::exception_ptr hook_error;  // a hook's exception, rethrown once libcurl has returned
};

std::string too_large_text(std::uint64_t limit) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes";
  return "response too large (over " + size + ")";
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t nitems, void* userp) {
  auto* ex = static_cast<Exchange*>(userp);
  const std::size_t n = size * nitems;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (after 100 Continue, for instance) starts a fresh header block.
    ex->response.headers.clear();
    ex->headers_done = false;
    const auto sp = line.find(' ');
    ex->response.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return n;
  }
  if (runtime::trim(line, runtime::kSpaceAndLineEnds).empty()) {
    if (ex->response.status >= 200 && !ex->headers_done) {
      ex->headers_done = true;
      const auto announced = body_length(ex->response.headers);
      if (announced.malformed) {
        // The body could be framed more than one way: nothing of it is taken.
        ex->malformed_length = true;
        return 0;
      }
      if (ex->collect_limit > 0 && announced.length && *announced.length > ex->collect_limit) {
        // Refused before a byte of the body is read.
        ex->too_large = true;
        return 0;
      }
      if (ex->hooks->on_headers) {
        try {
          ex->hooks->on_headers(ex->response.status, ex->response.headers);
        } catch (...) {
          ex->hook_error = std::current_exception();
          return 0;
        }
      }
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto value = runtime::trim(line.substr(colon + 1), runtime::kSpaceAndLineEnds);
  ex->response.headers.emplace_back(std::move(name), std::string(value));
  return n;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t nmemb, void* userp) {
  auto* ex = static_cast<Exchange*>(userp);
  const std::size_t n = size * nmemb;
  if (ex->hooks->body_received) *ex->hooks->body_received += n;
  if (ex->hooks->on_body) {
    bool ok = false;
    try {
      ok = ex->hooks->on_body(data, n);
    } catch (...) {
      ex->hook_error = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
    if (!ok) {
      ex->body_refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  if (ex->collect_limit > 0 && ex->response.body.size() + n > ex->collect_limit) {
    ex->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  ex->response.body.append(data, n);
  return n;
}

// One reusable exchange: an easy handle run through a multi handle of its own, so that the
// calling thread can look up between socket events (the stall guard, cancellation) without a
// thread of its own. The multi handle's connection cache keeps the connections this handle
// opened, so the next request through it toward the same origin reuses one; a handle is used by
// one thread at a time and nothing of it is shared (libcurl's shared connection cache is not
// safe between concurrent threads).
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::vector<std::string> origins;  // toward which its cache holds connections, newest last
  Handle() : easy(curl_easy_init()), multi(curl_multi_init()) {
    if (!easy || !multi) {
      if (multi) curl_multi_cleanup(multi);
      if (easy) curl_easy_cleanup(easy);
      throw AppError::http("could not create the request");
    }
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kOriginsPerHandle));
  }
  ~Handle() {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool knows(const std::string& origin) const {
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
  }
  void remember(const std::string& origin) {
    const auto it = std::find(origins.begin(), origins.end(), origin);
    if (it != origins.end()) origins.erase(it);
    origins.push_back(origin);
    if (origins.size() > kOriginsPerHandle) origins.erase(origins.begin());
  }
  static constexpr std::size_t kOriginsPerHandle = 4;
};

// The easy handle's membership of its multi handle for one exchange.
class MultiRun {
 public:
  explicit MultiRun(Handle& h) : h_(h) {
    if (curl_multi_add_handle(h_.multi, h_.easy) != CURLM_OK) throw AppError::http("could not start the request");
  }
  ~MultiRun() { curl_multi_remove_handle(h_.multi, h_.easy); }
  CURLM* get() const { return h_.multi; }

 private:
  Handle& h_;
};

std::string origin_key(const std::string& url) {
  const auto o = parse_origin(url);
  return o ? o->scheme + "://" + o->host + ":" + o->port : std::string();
}

}  // namespace

namespace {
thread_local const std::atomic<bool>* t_cancel = nullptr;
thread_local SentMeter* t_meter = nullptr;
}  // namespace

void SpeedFloor::restart(std::uint64_t count, Clock::time_point now) {
  looks_.clear();
  looks_.emplace_back(now, count);
}

bool SpeedFloor::too_slow(std::uint64_t count, Clock::time_point now) {
  looks_.emplace_back(now, count);
  // Keep the latest look that is at least a window old as the base; drop the older ones.
  while (looks_.size() > 1 && now - looks_[1].first >= window_) looks_.pop_front();
  if (now - looks_.front().first < window_) return false;
  return count - std::min(count, looks_.front().second) < bytes_;
}

std::string speed_floor_text(const SpeedFloor& floor) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(floor.window()).count();
  const auto ms = floor.window().count();
  const std::string window = ms % 1000 == 0 ? std::to_string(secs) + "s" : std::to_string(ms) + "ms";
  const std::string amount = floor.bytes() % 1024 == 0 ? std::to_string(floor.bytes() / 1024) + " KiB"
                                                       : std::to_string(floor.bytes()) + " bytes";
  return "less than " + amount + " in " + window;
}

CancelScope::CancelScope(const std::atomic<bool>* flag) : previous_(t_cancel) { t_cancel = flag; }
CancelScope::~CancelScope() { t_cancel = previous_; }
const std::atomic<bool>* CancelScope::current() { return t_cancel; }

SentMeterScope::SentMeterScope(SentMeter* meter) : previous_(t_meter) { t_meter = meter; }
SentMeterScope::~SentMeterScope() { t_meter = previous_; }
SentMeter* SentMeterScope::current() { return t_meter; }

ProxySettings ProxySettings::from_env() {
  ProxySettings p;
  p.all = env_nonblank("ALL_PROXY", "all_proxy");
  p.http = env_nonblank("HTTP_PROXY", "http_proxy");
  p.https = env_nonblank("HTTPS_PROXY", "https_proxy");
  p.no_proxy = env_nonblank("NO_PROXY", "no_proxy");
  return p;
}

std::optional<std::string> ProxySettings::for_url(const std::string& url) const {
  auto o = parse_origin(url);
  if (!o) return all;
  if (o->scheme == "http" && http) return http;
  if (o->scheme == "https" && https) return https;
  return all;
}

struct Transport::Impl {
  TransportOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // Idle handles, the most recently returned last.
  std::mutex pool_mu;
  std::vector<std::unique_ptr<Handle>> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
    static_cast<Impl*>(userp)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* userp) {
    static_cast<Impl*>(userp)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // The idle handle used most recently toward the origin, else the most recent one, else a new one.
  std::unique_ptr<Handle> take(const std::string& origin) {
    {
      std::lock_guard g(pool_mu);
      for (auto i = idle.size(); i-- > 0;) {
        if (idle[i]->knows(origin)) {
          auto h = std::move(idle[i]);
          idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
          return h;
        }
      }
      if (!idle.empty()) {
        auto h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    return std::make_unique<Handle>();
  }
  // Keeps at most max_idle_connections handles; the least recently used one goes first.
  void give_back(std::unique_ptr<Handle> h) {
    std::unique_ptr<Handle> dropped;
    std::lock_guard g(pool_mu);
    idle.push_back(std::move(h));
    if (idle.size() > static_cast<std::size_t>(std::max(options.max_idle_connections, 1L))) {
      dropped = std::move(idle.front());
      idle.erase(idle.begin());
    }
  }
};

// A handle taken from the pool for one exchange, given back however the exchange ends.
class Lease {
 public:
  Lease(Transport::Impl& impl, const std::string& origin) : impl_(impl), h_(impl.take(origin)) {}
  ~Lease() { impl_.give_back(std::move(h_)); }
  Handle& operator*() const { return *h_; }
  Handle* operator->() const { return h_.get(); }

 private:
  Transport::Impl& impl_;
  std::unique_ptr<Handle> h_;
};

Transport::Transport(TransportOptions options) : impl_(std::make_unique<Impl>()) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->options = std::move(options);
  impl_->share = curl_share_init();
  if (!impl_->share) throw AppError::http("could not create the HTTP client");
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Transport::~Transport() {
  // Handles first: they use the share.
  impl_->idle.clear();
  if (impl_->share) curl_share_cleanup(impl_->share);
}

Response Transport::send(const Request& request, const TransferHooks& hooks) {
  if (request.invalid) throw AppError::http(*request.invalid);
  for (const auto& [name, value] : request.headers)
    if (!is_valid_header_value(value) || !is_valid_header_value(name) || name.empty())
      throw AppError::http("invalid header value for \"" + name + "\"");

  const std::string origin = origin_key(request.url);
  Lease handle(*impl_, origin);
  CURL* c = handle->easy;
  curl_easy_reset(c);
  const auto& opt = impl_->options;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, static_cast<long>(opt.tcp_keepalive.count()));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, static_cast<long>(opt.tcp_keepalive.count()));
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, static_cast<long>(opt.idle_connection_age.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, config::kUserAgent);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &on_socket_created);
  if (request.timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  if (request.fresh_connection) {
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }
  const long low_speed_secs = std::max<long>(static_cast<long>(hooks.low_speed_window.count()), 1);
  if (hooks.low_speed_bytes > 0) {
    // Per second, rounded up, so that the floor is never lower than asked.
    const auto per_sec = (hooks.low_speed_bytes + static_cast<std::uint64_t>(low_speed_secs) - 1) /
                         static_cast<std::uint64_t>(low_speed_secs);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint64_t>(per_sec, 1)));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, low_speed_secs);
  }
  // Always set explicitly, so libcurl's own reading of the environment never applies.
  const auto proxy = opt.proxies.for_url(request.url);
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, opt.proxies.no_proxy ? opt.proxies.no_proxy->c_str() : "");

  SList headers;
  headers.add(std::string("x-client: ") + config::kClientHeader);
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    std::string lname = name;
    for (char& ch : lname)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (lname == "content-type") has_content_type = true;
    // "Name;" is libcurl's way of sending a header with an empty value.
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  headers.add("Expect:");
  const bool has_body = request.body.has_value() || request.file_body.has_value();
  if (!has_content_type && (has_body || request.method == "POST")) headers.add("Content-Type:");

  FileSource source;
  if (request.file_body) {
    const auto& fb = *request.file_body;
    // The path may have changed since it was checked: a FIFO or device in its place must fail
    // here rather than block the transfer or stream without end, and another file is not the one
    // checked.
    auto file = runtime::ReadFile::open(fb.path, fb.links);
    if (!file) throw file.error_code() == ENODEV ? AppError::io(file.error()) : AppError::io_errno(file.error_code());
    if (fb.expect && file.identity() != *fb.expect) throw AppError::io("the file changed before it was read");
    source.fd = file.release();
    source.digest = fb.digest.get();
    if (fb.offset > 0 && ::lseek(source.fd, static_cast<off_t>(fb.offset), SEEK_SET) < 0)
      throw AppError::io_errno(errno);
    source.remaining = fb.length;
    source.sent = fb.sent;
    source.meter = SentMeterScope::current();
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fb.length));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_file_chunk);
    curl_easy_setopt(c, CURLOPT_READDATA, &source);
    if (source.sent || source.meter) {
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_transfer_progress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &source);
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body || request.method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);

  Exchange ex;
  ex.hooks = &hooks;
  if (!hooks.on_body && request.method != "HEAD") ex.collect_limit = std::max<std::uint64_t>(opt.max_answer_bytes, 1);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

  const std::atomic<bool>* scoped_cancel = CancelScope::current();
  if (scoped_cancel && scoped_cancel->load(std::memory_order_acquire)) throw AppError::http("request cancelled");
  MultiRun run(*handle);
  const auto tick = hooks.tick.count() > 0 ? hooks.tick : std::chrono::milliseconds(1000);
  auto next_tick = std::chrono::steady_clock::now() + tick;
  int running = 1;
  for (;;) {
    if (curl_multi_perform(run.get(), &running) != CURLM_OK) throw AppError::http("request failed in the transport");
    if (running == 0) break;
    if ((hooks.cancel && hooks.cancel->load(std::memory_order_acquire)) ||
        (scoped_cancel && scoped_cancel->load(std::memory_order_acquire)))
      throw AppError::http("request cancelled");
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      if (hooks.on_tick) hooks.on_tick();
      next_tick += tick;
      if (next_tick < now) next_tick = now + tick;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count();
    if ((hooks.cancel || scoped_cancel) && wait > 50) wait = 50;
    if (wait < 1) wait = 1;
    curl_multi_poll(run.get(), nullptr, 0, static_cast<int>(wait), nullptr);
  }
  handle->remember(origin);
  CURLcode code = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(run.get(), &left))
    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  if (ex.hook_error) std::rethrow_exception(ex.hook_error);
  if (code != CURLE_OK) {
    if (source.error) throw *source.error;
    if (ex.too_large) throw AppError::http(too_large_text(opt.max_answer_bytes));
    if (ex.malformed_length) throw AppError::http("malformed answer: its Content-Length gives no single length");
    if (ex.body_refused) throw AppError::http("response body could not be stored");
    if (code == CURLE_OPERATION_TIMEDOUT && hooks.low_speed_bytes > 0 && std::strncmp(errbuf, "Operation too slow", 18) == 0)
      throw AppError::http("transfer stalled: " +
                               speed_floor_text(SpeedFloor(hooks.low_speed_bytes, std::chrono::seconds(low_speed_secs))),
                           AppError::HttpFailure::Timeout);
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(code);
    long head_sent = 0;
    curl_off_t body_sent = 0;
    curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &head_sent);
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &body_sent);
    throw AppError::http(text, failure_kind(code, ex.headers_done, head_sent > 0 || body_sent > 0));
  }
  if (ex.response.status == 0) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = static_cast<int>(status);
  }
  return std::move(ex.response);
}

}  // namespace qv::api
