/*
 * Runs two HTTP servers on real sockets, one for the API and one for object storage, and answers
 * from state held in memory. Each request passes through Impl::handle, which logs it, takes a
 * matching scripted answer if one is left, reads the body, and then lets either the script or the
 * registered route decide the reply. Routes, scripts, log, accounts, tokens and objects share one
 * mutex, which is released before a route handler runs, so handlers may call back into the
 * platform. Scripted stalls wait in sleep_for and generated bodies check the stopping flag, so the
 * destructor can end them before it joins the server threads.
 */
#include "fake_platform/fake_platform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "oauth/oauth.h"
#include "runtime/uuid.h"
#include "support/sha256.h"

namespace qv::test {

namespace {

// Touches ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Empty segments are dropped, so "/a//b/" gives "a" and "b", and a leading or trailing slash makes
// no difference to a match.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    const auto j = path.find('/', i);
    const auto end = j == std::string::npos ? path.size() : j;
    if (end > i) out.push_back(path.substr(i, end - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// Matches `path` against a pattern; fills the captured segments.
bool match(const std::string& pattern, const std::string& path, std::vector<std::string>* params) {
  const auto p = split_path(pattern);
  const auto s = split_path(path);
  std::vector<std::string> caught;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // A star is special only as the last segment; anywhere else it is compared as plain text.
    if (p[i] == "*" && i + 1 == p.size()) {
      if (i >= s.size()) return false;
      std::string rest;
      for (std::size_t k = i; k < s.size(); ++k) rest += (k > i ? "/" : "") + s[k];
      caught.push_back(rest);
      if (params) *params = std::move(caught);
      return true;
    }
    if (i >= s.size()) return false;
    if (p[i] == "{}") caught.push_back(httplib::detail::decode_url(s[i], false));
    else if (p[i] != s[i]) return false;
  }
  // Without a final star the lengths must agree, or "/events/{}" would also match
  // "/events/7/photos".
  if (p.size() != s.size()) return false;
  // The caller's vector is written only on success, so a failed try leaves it as it was.
  if (params) *params = std::move(caught);
  return true;
}

// A UUID gives 32 characters once its dashes are gone, so the default of 24 needs one, and longer
// tokens join several before the cut.
std::string random_token(std::size_t n = 24) {
  std::string s;
  while (s.size() < n) {
    const auto u = runtime::uuid_v4();
    for (char c : u)
      if (c != '-') s += c;
  }
  return s.substr(0, n);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "Sun, 06 Nov 1994 08:49:37 GMT", as servers date their answers.
std::string http_date(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // The names come from fixed tables because the date format is always English, whatever locale
  // the process runs in.
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Closes the server side of the connection from `peer_port` to `local_port` on loopback.
void drop_connection(int local_port, int peer_port) {
  // The descriptor is found by walking the process's own open files in /proc and comparing port
  // pairs. If the directory cannot be opened, nothing is dropped.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    // Leaves the standard streams alone; "." and ".." also end here, as atoi makes them 0.
    if (fd <= 2) continue;
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof(local), pl = sizeof(peer);
    // Files and pipes fail getsockname, and sockets of other families are passed over, so only
    // IPv4 connections can be dropped.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // A client in the same process has a socket with the two ports swapped, so this order picks
    // the server's end. The socket is shut down and not closed, because the descriptor still
    // belongs to httplib.
    if (ntohs(local.sin_port) == local_port && ntohs(peer.sin_port) == peer_port) {
      linger lg{1, 0};  // reset, so the client sees the connection end at once
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  ::closedir(dir);
}

// Routes are tried in the order they were added, and the first that matches wins.
struct Route {
  std::string method;
  std::string pattern;  // full server path
  RouteHandler handler;
};

// A queue of answers for one pattern, each used once. An empty method matches any method, and when
// the queue has run out, requests go on to later scripts or to the route.
struct Script {
  FakeServer server;
  std::string method;
  std::string pattern;  // full server path
  std::deque<Answer> answers;
};

constexpr const char* kApiPrefix = "/v1";

// One thread per connection: cheap for the usual handful, and a burst of parallel calls never
// waits for a free worker (a fixed pool would hold keep-alive connections and starve the rest).
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    // Joins finished threads on each new connection, so the list does not grow over a long run.
    reap();
    // The flag is shared by the thread and its list entry; it is set after the work is done, so
    // joining a marked thread takes next to no time.
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  }
  void shutdown() override {
    std::vector<Worker> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    // The list was swapped out first, so the joins run without the lock. They wait for each
    // connection to end, which is why stalls have to be cut short before shut-down.
    for (auto& w : all) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mu_;
  std::vector<Worker> threads_;
};

// httplib listens with a backlog of 5, which drops the SYNs of a burst of parallel connections
// and makes the client wait for retransmits; listening again raises the backlog.
class Server : public httplib::Server {
 public:
  // Needs the listening socket, so it may be called only after a successful bind.
  void widen_backlog() { ::listen(svr_sock_, 1024); }
};

}  // namespace

// --- LoggedRequest, Answer -----------------------------------------------------------------

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  // Names are compared without regard to case, and the first match is returned when a header is
  // repeated.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::optional<std::string> LoggedRequest::query(const std::string& name) const {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  httplib::Params params;
  // Parsed by httplib, so percent-escapes in the value come back decoded.
  httplib::detail::parse_query_text(target.substr(q + 1), params);
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// An empty body and one that does not parse both give null, so a test that must tell them apart
// has to look at `body`.
nlohmann::json LoggedRequest::json() const {
  if (body.empty()) return nullptr;
  try {
    return nlohmann::json::parse(body);
  } catch (const std::exception&) {
    return nullptr;
  }
}

Answer Answer::json(int status, const nlohmann::json& body) {
  Answer a;
  a.status = status;
  a.body = body.dump();
  return a;
}

Answer Answer::text(int status, std::string body, std::string content_type) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

// With no body and no content type, handle() sets no content at all on the response.
Answer Answer::empty(int status) {
  Answer a;
  a.status = status;
  a.content_type.clear();
  return a;
}

// Without pass_through the route never runs, so the request has no effect on the platform's state.
Answer Answer::dropped() {
  Answer a;
  a.drop = true;
  return a;
}

// The route runs first and its changes stay; only the reply is lost. This is the case where a
// client must find out whether a retry would repeat work.
Answer Answer::taken_then_dropped() {
  Answer a;
  a.pass_through = true;
  a.drop = true;
  return a;
}

// Holds back the route's own answer; nothing in the reply itself is scripted.
Answer Answer::delayed(std::chrono::milliseconds before_answer) {
  Answer a;
  a.pass_through = true;
  a.stall_before_answer = before_answer;
  return a;
}


Answer& Answer::retry_after(std::string value) { return header("Retry-After", std::move(value)); }

Answer& Answer::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// This wait comes after the request is logged and before its body is read, while stall_answer
// waits after the body is in.
Answer& Answer::stall_body(std::chrono::milliseconds d) {
  stall_before_body = d;
  return *this;
}

Answer& Answer::stall_answer(std::chrono::milliseconds d) {
  stall_before_answer = d;
  return *this;
}

// The log entry of a request with a body then keeps body_read unset, which shows that the reply
// came first.
Answer& Answer::without_reading_body() {
  skip_body = true;
  return *this;
}

Answer& Answer::cut_body_after(std::size_t bytes) {
  cut_after = bytes;
  return *this;
}

// Sends at most `step` bytes per write with a pause between writes: 250 bytes in steps of 100 go
// out as 100, 100 and 50, with two pauses.
Answer& Answer::trickle_body(std::size_t step, std::chrono::milliseconds pause) {
  trickle_step = step;
  trickle_pause = pause;
  return *this;
}

// Ends in a connection reset at the cut, where cut_body_after just closes early.
Answer& Answer::reset_body_after(std::size_t bytes) {
  cut_after = bytes;
  reset_at_cut = true;
  return *this;
}

// The client gets the first bytes, then silence for `d`, and then the end of the connection.
Answer& Answer::stall_body_after(std::size_t bytes, std::chrono::milliseconds d) {
  cut_after = bytes;
  stall_at_cut = d;
  return *this;
}

// For the time `d` the server pauses after each chunk it takes. After that it either reads on at
// full speed or, with `then_stop`, takes nothing more.
Answer& Answer::read_body_slowly(std::chrono::milliseconds d, std::chrono::milliseconds pause_per_chunk,
                                 bool then_stop) {
  slow_read_for = d;
  slow_read_pause = pause_per_chunk;
  slow_read_then_stop = then_stop;
  return *this;
}

// The gate is shared with the test, which waits for the upload to arrive there and then opens it.
Answer& Answer::hold_body_at(std::size_t bytes, std::shared_ptr<FakeGate> g) {
  gate_after = bytes;
  gate = std::move(g);
  return *this;
}

// Arrivals are counted and not reset here, so once one upload has reached the gate every later
// call returns true at once.
bool FakeGate::wait_arrived(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return arrivals_ > 0; });
}

// An open gate stays open, so uploads that arrive later pass without waiting.
void FakeGate::open() {
  {
    std::lock_guard lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

void FakeGate::pass(const std::function<bool()>& stopping) {
  std::unique_lock lock(mu_);
  // Counted before the wait, so wait_arrived can return while this upload is still being held.
  ++arrivals_;
  cv_.notify_all();
  // Looks at `stopping` now and then: a test that fails before opening must not hang shut-down.
  while (!open_ && !stopping()) cv_.wait_for(lock, std::chrono::milliseconds(50));
}

Answer Answer::generated(int status, std::uint64_t length, std::string content_type) {
  Answer a;
  a.status = status;
  a.content_type = std::move(content_type);
  a.generated_length = length;
  return a;
}

Answer Answer::endless_body(int status, std::string content_type) {
  Answer a;
  a.status = status;
  a.content_type = std::move(content_type);
  a.endless = true;
  return a;
}

// Only the path is kept here; the file is opened when the answer is sent, so it must still exist
// then.
Answer Answer::from_file(int status, std::filesystem::path path, std::string content_type) {
  Answer a;
  a.status = status;
  a.content_type = std::move(content_type);
  a.file = std::move(path);
  return a;
}

// --- The platform --------------------------------------------------------------------------

struct FakePlatform::Impl {
  FakePlatform* owner = nullptr;
  Options options;
  // Atomic because now() and the Date header read it without taking the mutex.
  std::atomic<std::int64_t> clock_offset{0};  // seconds
  std::int64_t now() const { return unix_now() + clock_offset.load(); }
  Server api;
  Server storage;
  int api_port = 0;
  int storage_port = 0;
  std::thread api_thread;
  std::thread storage_thread;

  mutable std::mutex mu;  // guards everything below
  std::condition_variable log_cv;
  std::condition_variable stop_cv;
  bool stopping = false;
  bool stalls_ended = false;  // sleep_for returns at once
  std::vector<Route> api_routes;
  std::vector<Route> storage_routes;
  std::vector<Script> scripts;
  std::vector<LoggedRequest> log;
  std::map<std::string, FakeAccount> accounts;  // by user id
  struct AccessToken {
    std::string user_id;
    std::int64_t exp;
  };
  // Keyed by the whole token text, with the expiry kept beside it, so a token is never decoded to
  // be checked.
  std::map<std::string, AccessToken> access_tokens;
  std::map<std::string, std::string> refresh_tokens;  // token → user id
  std::map<std::string, StoredObject> objects;
  std::map<std::string, std::string> put_signatures;  // key → signature of its presigned URL

  std::optional<Answer> take_script(FakeServer server, const std::string& method, const std::string& path) {
    std::lock_guard lock(mu);
    for (auto& s : scripts) {
      if (s.server != server || s.answers.empty() || (!s.method.empty() && s.method != method)) continue;
      if (!match(s.pattern, path, nullptr)) continue;
      // Taken out under the lock, so two parallel requests cannot get the same answer. With two
      // 503 answers scripted, the third call reaches the route.
      Answer a = std::move(s.answers.front());
      s.answers.pop_front();
      return a;
    }
    return std::nullopt;
  }

  std::size_t append_log(LoggedRequest r) {
    std::lock_guard lock(mu);
    log.push_back(std::move(r));
    log_cv.notify_all();
    // The index lets the body be added later, as a request is logged before its body has been
    // read.
    return log.size() - 1;
  }

  void update_log_body(std::size_t index, const std::string& body) {
    std::lock_guard lock(mu);
    if (index < log.size()) {
      log[index].body = body;
      log[index].body_read = true;
    }
    log_cv.notify_all();
  }

  // The order of the steps matters: logging comes first so that wait_for sees a request even while
  // it is stalled, and the route comes last so that it gets the complete body.
  void handle(FakeServer server, const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader) {
    LoggedRequest logged;
    logged.server = server;
    logged.method = req.method;
    logged.target = req.target;
    logged.path = req.path;
    for (const auto& [k, v] : req.headers) logged.headers.emplace_back(k, v);
    // GET and OPTIONS come without a reader, so there is nothing left to wait for.
    if (!reader) logged.body_read = true;
    const std::size_t index = append_log(logged);

    auto script = take_script(server, req.method, req.path);
    if (script && script->stall_before_body.count() > 0) owner->sleep_for(script->stall_before_body);
    // A drop combined with a stall before the body cuts the connection while the upload is still
    // unread.
    if (script && script->drop && script->stall_before_body.count() > 0) {
      drop_connection(req.local_port, req.remote_port);
      // httplib still needs a status to finish with, though the connection has already been shut
      // down.
      res.status = 500;
      return;
    }
    if (reader && !(script && script->skip_body)) {
      std::string body;
      const bool slow = script && script->slow_read_for.count() > 0;
      const auto slow_until = std::chrono::steady_clock::now() + (slow ? script->slow_read_for : std::chrono::milliseconds(0));
      bool gated = false;
      (*reader)([&](const char* data, std::size_t n) {
        body.append(data, n);
        // Checked per chunk and only until it first holds: a gate at 1000 with chunks of 600 stops
        // the upload at 1200 bytes, after the second chunk.
        if (script && script->gate && !gated && body.size() >= script->gate_after) {
          gated = true;
          script->gate->pass([this] { return is_stopping(); });
        }
        if (!slow) return true;
        if (std::chrono::steady_clock::now() < slow_until) {
          owner->sleep_for(script->slow_read_pause);
        } else if (script->slow_read_then_stop) {
          // The hour only means "until the end": sleep_for returns early when the platform stops
          // or end_stalls() is called. Returning false then makes httplib give up reading.
          owner->sleep_for(std::chrono::hours(1));
          return false;
        }
        return true;
      });
      logged.body = std::move(body);
      logged.body_read = true;
      // The logged copy is completed before any stall or drop below, so a test can inspect the
      // body of a request that never got an answer.
      update_log_body(index, logged.body);
    }
    if (script && script->stall_before_answer.count() > 0) owner->sleep_for(script->stall_before_answer);
    if (script && script->drop && !script->pass_through) {
      drop_connection(req.local_port, req.remote_port);
      res.status = 500;
      return;
    }
    Answer answer;
    if (script && !script->pass_through) {
      answer = std::move(*script);
    } else {
      answer = route(server, logged);
      // The route has already run here, so a dropped reply leaves its changes in place.
      if (script && script->drop) {
        drop_connection(req.local_port, req.remote_port);
        res.status = 500;
        return;
      }
      // The route's answer cut on the way: what it did stands, the client never learns of it.
      if (script && script->cut_after) {
        answer.cut_after = script->cut_after;
        answer.stall_at_cut = script->stall_at_cut;
        answer.reset_at_cut = script->reset_at_cut;
      }
    }
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    // Follows the shifted clock, so a client that learns the time from replies agrees with the
    // token expiry. A Date set by the answer itself is kept.
    if (!res.has_header("Date"))
      res.set_header("Date", http_date(std::chrono::system_clock::now() + std::chrono::seconds(clock_offset.load())));
    // Generated bodies are chosen first, so a cut or a trickle set on the same answer has no
    // effect.
    if (answer.generated_length || answer.endless) {
      stream_generated(res, answer);
      return;
    }
    if (answer.cut_after || answer.file || answer.trickle_step > 0) {
      stream_body(res, std::move(answer), req.local_port, req.remote_port);
      return;
    }
    if (!answer.body.empty() || !answer.content_type.empty())
      res.set_content(answer.body, answer.content_type.empty() ? "application/octet-stream" : answer.content_type);
  }

  // The body in chunks from memory or a file. A provider that returns false closes the
  // connection mid-body, which is how a cut is played.
  void stream_body(httplib::Response& res, Answer answer, int local_port, int remote_port) {
    struct Source {
      std::string body;
      int fd = -1;
      std::vector<char> buffer = std::vector<char>(1024 * 1024);
      ~Source() {
        if (fd >= 0) ::close(fd);
      }
    };
    // The provider runs after this function has returned, so it shares ownership of the bytes or
    // the descriptor, and the file is closed when the last copy goes.
    auto src = std::make_shared<Source>();
    std::size_t size = 0;
    if (answer.file) {
      src->fd = ::open(answer.file->c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (src->fd < 0 || ::fstat(src->fd, &st) != 0) {
        res.status = 500;
        res.set_content("fake platform: cannot open the hosted file", "text/plain");
        return;
      }
      size = static_cast<std::size_t>(st.st_size);
    } else {
      src->body = std::move(answer.body);
      size = src->body.size();
    }
    if (size == 0) {  // httplib sends no Content-Length for an empty provider
      res.set_content("", answer.content_type.empty() ? "application/octet-stream" : answer.content_type);
      return;
    }
    // A cut beyond the end is clamped to the size, and the body is then sent whole.
    const std::size_t cut = answer.cut_after ? std::min(*answer.cut_after, size) : size;
    const auto stall = answer.stall_at_cut;
    const bool reset = answer.reset_at_cut;
    const std::size_t step = answer.trickle_step > 0 ? answer.trickle_step : src->buffer.size();
    const auto pause = answer.trickle_pause;
    FakePlatform* platform = owner;
    res.set_content_provider(
        size, answer.content_type.empty() ? "application/octet-stream" : answer.content_type,
        [src, cut, size, stall, reset, local_port, remote_port, step, pause, platform](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset >= cut) {
            if (cut == size) return true;  // all sent; httplib ends the body itself
            if (stall.count() > 0) platform->sleep_for(stall);
            if (reset) drop_connection(local_port, remote_port);
            return false;
          }
          // The first piece goes out at once, and the pause comes before each later one.
          if (pause.count() > 0 && offset > 0) {
            platform->sleep_for(pause);
            // The client may have left during the pause.
            if (!sink.is_writable()) return false;
          }
          // The smallest limit wins: at offset 900 with a cut at 1000 and a step of 300, 100 bytes
          // are sent.
          const std::size_t n = std::min({cut - offset, src->buffer.size(), step});
          if (src->fd < 0) return sink.write(src->body.data() + offset, n);
          // Reads at the given offset, so it relies on no file position. A read that fails or
          // finds the file shorter than announced ends the connection.
          const ssize_t got = ::pread(src->fd, src->buffer.data(), n, static_cast<off_t>(offset));
          if (got <= 0) return false;
          return sink.write(src->buffer.data(), static_cast<std::size_t>(got));
        });
  }

  // Takes the mutex, so it must not be called with it held.
  bool is_stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }

  // A JSON string of 'x' made up piece by piece: of a fixed length, or chunked without end.
  static constexpr std::size_t kPiece = 64 * 1024;
  // Pieces are made as they are sent, so a huge body costs only 64 KiB at a time. A fixed length
  // of 10 gives a quote, eight x and a quote, which is valid JSON.
  void stream_generated(httplib::Response& res, const Answer& answer) {
    const std::string type = answer.content_type.empty() ? "application/octet-stream" : answer.content_type;
    if (answer.endless) {
      const std::uint64_t cutoff = answer.endless_cutoff;
      res.set_chunked_content_provider(type, [this, cutoff](std::size_t offset, httplib::DataSink& sink) {
        // Ending this way closes the connection without a closing quote or a final chunk, so the
        // client never sees a complete body.
        if (offset >= cutoff || is_stopping()) return false;
        std::string piece(kPiece, 'x');
        if (offset == 0) piece[0] = '"';
        return sink.write(piece.data(), piece.size());
      });
      return;
    }
    const std::uint64_t length = *answer.generated_length;
    if (length == 0) {
      res.set_content("", type);
      return;
    }
    res.set_content_provider(static_cast<std::size_t>(length), type,
                             [this, length](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (is_stopping()) return false;
                               // The last piece is shorter: a length of 100000 goes out as 65536
                               // and 34464 bytes.
                               const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - offset));
                               std::string piece(n, 'x');
                               if (offset == 0) piece.front() = '"';
                               if (offset + n == length) piece.back() = '"';
                               return sink.write(piece.data(), piece.size());
                             });
  }

  // The handler is copied under the lock and called without it, because handlers use platform
  // methods that take the same mutex, which is not recursive.
  Answer route(FakeServer server, const LoggedRequest& logged) {
    RouteHandler handler;
    std::vector<std::string> params;
    {
      std::lock_guard lock(mu);
      const auto& routes = server == FakeServer::Api ? api_routes : storage_routes;
      for (const auto& r : routes) {
        if (r.method != logged.method) continue;
        if (match(r.pattern, logged.path, &params)) {
          handler = r.handler;
          break;
        }
      }
    }
    // The reply starts as a 404, which covers both an unknown path and a handler that sets no
    // answer.
    FakeCall call{*owner, logged, std::move(params), Answer::json(404, {{"detail", "Not Found"}})};
    if (handler) {
      try {
        handler(call);
      } catch (const std::exception& e) {
        // The exception's text goes into the reply, so a failing handler can be diagnosed from the
        // client's side.
        call.answer = Answer::json(500, {{"detail", std::string("fake platform handler failed: ") + e.what()}});
      }
    }
    return call.answer;
  }

  // httplib is given patterns that match every path, so the choice of route is made in route()
  // alone.
  void install(httplib::Server& svr, FakeServer which) {
    // httplib takes ownership of the queue and deletes it when the server ends.
    svr.new_task_queue = [] { return new ThreadPerConnection(); };
    // Set far above what a test sends, so that httplib does not close a reused connection in the
    // middle of one.
    svr.set_keep_alive_max_count(100000);
    // 8 GiB, so large test uploads are not refused by httplib before they reach handle().
    svr.set_payload_max_length(std::size_t(8) << 30);
    const std::string any = ".*";
    svr.Get(any, [this, which](const httplib::Request& q, httplib::Response& r) { handle(which, q, r, nullptr); });
    svr.Options(any, [this, which](const httplib::Request& q, httplib::Response& r) { handle(which, q, r, nullptr); });
    // Handlers with a reader leave it to handle() when and how fast the body is read, which the
    // stalls, slow reads and gates depend on.
    auto with_body = [this, which](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& c) {
      handle(which, q, r, &c);
    };
    svr.Post(any, with_body);
    svr.Put(any, with_body);
    svr.Patch(any, with_body);
    svr.Delete(any, with_body);
  }
};

FakePlatform::FakePlatform() : FakePlatform(Options{}) {}

FakePlatform::FakePlatform(Options options) : impl_(std::make_unique<Impl>()) {
  std::signal(SIGPIPE, SIG_IGN);  // a dropped connection must not end the process
  impl_->owner = this;
  impl_->options = options;
  impl_->install(impl_->api, FakeServer::Api);
  impl_->install(impl_->storage, FakeServer::Storage);
  // A small receive buffer makes a slow reader felt by the sender sooner, since less of an upload
  // fits in the kernel.
  if (const int rcvbuf = options.storage_receive_buffer; rcvbuf > 0)
    impl_->storage.set_socket_options([rcvbuf](socket_t sock) {
      // Custom options replace httplib's own, so the defaults have to be applied here by hand.
      httplib::default_socket_options(sock);
      // Set on the listening socket, before listen(): accepted connections inherit it.
      ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    });
  // Port 0 asks for any free port, and both branches report failure as a value that is not
  // positive.
  auto bind = [&](Server& svr, int port) {
    if (port == 0) return svr.bind_to_any_port(options.host);
    return svr.bind_to_port(options.host, port) ? port : -1;
  };
  impl_->api_port = bind(impl_->api, options.port);
  impl_->storage_port = bind(impl_->storage, options.storage_port);
  // Thrown before the threads start, so there is nothing to join.
  if (impl_->api_port <= 0 || impl_->storage_port <= 0) throw std::runtime_error("fake platform: cannot bind");
  impl_->api.widen_backlog();
  impl_->storage.widen_backlog();
  impl_->api_thread = std::thread([this] { impl_->api.listen_after_bind(); });
  impl_->storage_thread = std::thread([this] { impl_->storage.listen_after_bind(); });
  // stop() before the accept loop runs would be lost and leave the loop running forever.
  while (!impl_->api.is_running() || !impl_->storage.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Object storage: presigned PUTs store, GETs serve what was stored.
  storage_route("PUT", "/objects/*", [](FakeCall& c) {
    const std::string& key = c.params[0];
    FakePlatform& p = c.platform;
    std::string expected;
    {
      std::lock_guard lock(p.impl_->mu);
      auto it = p.impl_->put_signatures.find(key);
      if (it != p.impl_->put_signatures.end()) expected = it->second;
    }
    // A key that never got a presigned URL has no signature, and its uploads are refused like
    // those with a wrong one.
    if (expected.empty() || c.request.query("X-Sig") != expected) {
      c.answer = Answer::text(403, "<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml");
      return;
    }
    p.store_object(key, c.request.body, c.request.headers);
    auto stored = p.object(key);
    c.answer = Answer::empty(200);
    c.answer.header("ETag", stored->etag);
  });
  // Reading needs no signature: the plain object URL is enough.
  storage_route("GET", "/objects/*", [](FakeCall& c) {
    auto stored = c.platform.object(c.params[0]);
    if (!stored) {
      c.answer = Answer::text(404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml");
      return;
    }
    c.answer = Answer::text(200, stored->bytes, "application/octet-stream");
    c.answer.header("ETag", stored->etag);
  });

  // Added before the test can add its own. As the first match wins, a later route() for the same
  // method and path is not reached, but script() is, because scripts are looked at before routes.
  if (options.with_routes) fake::add_all_routes(*this);
}

FakePlatform::~FakePlatform() {
  {
    std::lock_guard lock(impl_->mu);
    // Has to come before the servers stop: they wait for their connection threads, and a thread in
    // a long stall would hold up the joins below.
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->api.stop();
  impl_->storage.stop();
  if (impl_->api_thread.joinable()) impl_->api_thread.join();
  if (impl_->storage_thread.joinable()) impl_->storage_thread.join();
}

std::string FakePlatform::origin() const {
  return "http://" + impl_->options.host + ":" + std::to_string(impl_->api_port);
}
std::string FakePlatform::base_url() const { return origin() + kApiPrefix; }
std::string FakePlatform::storage_origin() const {
  return "http://" + impl_->options.host + ":" + std::to_string(impl_->storage_port);
}
int FakePlatform::port() const { return impl_->api_port; }

// Patterns are given without the version prefix: "/events/{}" is stored as "/v1/events/{}".
void FakePlatform::route(const std::string& method, const std::string& pattern, RouteHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->api_routes.push_back({method, kApiPrefix + pattern, std::move(handler)});
}

// For paths on the API server that lie outside the prefix. The filtered requests() and count() put
// the prefix before their pattern, so such paths are found in the full log only.
void FakePlatform::site_route(const std::string& method, const std::string& pattern, RouteHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->api_routes.push_back({method, pattern, std::move(handler)});
}

void FakePlatform::storage_route(const std::string& method, const std::string& pattern, RouteHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->storage_routes.push_back({method, pattern, std::move(handler)});
}

// Two scripts for the same pattern follow each other: the second is used once the first has no
// answers left.
void FakePlatform::script(const std::string& method, const std::string& pattern, std::vector<Answer> answers) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.push_back({FakeServer::Api, method, kApiPrefix + pattern, {answers.begin(), answers.end()}});
}

void FakePlatform::script_storage(const std::string& method, const std::string& pattern,
                                  std::vector<Answer> answers) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.push_back({FakeServer::Storage, method, pattern, {answers.begin(), answers.end()}});
}

// A request that has already taken its answer still plays it to the end.
void FakePlatform::clear_scripts() {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.clear();
}

std::vector<LoggedRequest> FakePlatform::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

// Covers the API server only. An empty method matches any method, and the result is a copy that
// later requests do not change.
std::vector<LoggedRequest> FakePlatform::requests(const std::string& method, const std::string& pattern) const {
  std::vector<LoggedRequest> out;
  std::lock_guard lock(impl_->mu);
  for (const auto& r : impl_->log)
    if (r.server == FakeServer::Api && (method.empty() || r.method == method) &&
        match(kApiPrefix + pattern, r.path, nullptr))
      out.push_back(r);
  return out;
}

std::size_t FakePlatform::count(const std::string& method, const std::string& pattern) const {
  return requests(method, pattern).size();
}

std::vector<LoggedRequest> FakePlatform::storage_requests() const {
  std::vector<LoggedRequest> out;
  std::lock_guard lock(impl_->mu);
  for (const auto& r : impl_->log)
    if (r.server == FakeServer::Storage) out.push_back(r);
  return out;
}

void FakePlatform::clear_log() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// Returns false on timeout. The predicate runs with the mutex held, at the start and after each
// change to the log, so it must look only at the vector it is given: a call such as count() from
// inside would deadlock.
bool FakePlatform::wait_for(const std::function<bool(const std::vector<LoggedRequest>&)>& pred,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->log_cv.wait_for(lock, timeout, [&] { return pred(impl_->log); });
}

// Returns early when the platform stops or stalls are ended, so a planned wait of an hour cannot
// block the shut-down.
void FakePlatform::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(impl_->mu);
  impl_->stop_cv.wait_for(lock, d, [&] { return impl_->stopping || impl_->stalls_ended; });
}

void FakePlatform::end_stalls() {
  {
    std::lock_guard lock(impl_->mu);
    // Stays set, so stalls that begin later are skipped as well.
    impl_->stalls_ended = true;
  }
  impl_->stop_cv.notify_all();
}

// --- Accounts and tokens -------------------------------------------------------------------

FakeAccount FakePlatform::add_account(FakeAccount account) {
  // A missing id is made up here, so callers should go on with the returned copy. Adding an
  // account whose id exists replaces the old one.
  if (account.user_id.empty()) account.user_id = "u-" + random_token(10);
  std::lock_guard lock(impl_->mu);
  impl_->accounts[account.user_id] = account;
  return account;
}

// Case is ignored, and accounts without an email are skipped, so an empty argument finds nobody.
std::optional<FakeAccount> FakePlatform::account_by_email(const std::string& email) const {
  std::lock_guard lock(impl_->mu);
  for (const auto& [id, a] : impl_->accounts)
    if (!a.email.empty() && iequals(a.email, email)) return a;
  return std::nullopt;
}

std::optional<FakeAccount> FakePlatform::account_by_id(const std::string& user_id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->accounts.find(user_id);
  if (it == impl_->accounts.end()) return std::nullopt;
  return it->second;
}

std::optional<FakeAccount> FakePlatform::account_by_phone(const std::string& phone) const {
  std::lock_guard lock(impl_->mu);
  for (const auto& [id, a] : impl_->accounts)
    if (!a.phone.empty() && a.phone == phone) return a;
  return std::nullopt;
}

std::string FakePlatform::issue_access_token(const FakeAccount& account, std::optional<std::chrono::seconds> ttl) {
  // Uses the shifted clock. A negative ttl gives a token that has already expired.
  const std::int64_t exp = impl_->now() + (ttl ? ttl->count() : impl_->options.access_ttl.count());
  const std::string token =
      fake::make_jwt({{"sub", account.user_id}, {"role", account.role}, {"exp", exp}, {"jti", random_token(12)}});
  std::lock_guard lock(impl_->mu);
  impl_->access_tokens[token] = {account.user_id, exp};
  return token;
}

std::string FakePlatform::issue_refresh_token(const FakeAccount& account) {
  const std::string token = "rt-" + random_token(32);
  std::lock_guard lock(impl_->mu);
  impl_->refresh_tokens[token] = account.user_id;
  return token;
}

// The token must be one that was issued here and not yet cleared. The account is looked up anew on
// each call, so a replaced account shows its current data.
std::optional<FakeAccount> FakePlatform::bearer_account(const LoggedRequest& request) const {
  auto auth = request.header("Authorization");
  if (!auth || auth->rfind("Bearer ", 0) != 0) return std::nullopt;
  const std::string token = auth->substr(7);
  std::lock_guard lock(impl_->mu);
  auto it = impl_->access_tokens.find(token);
  // The expiry second itself is too late: a token with exp 1000 is good at 999 and refused at
  // 1000.
  if (it == impl_->access_tokens.end() || it->second.exp <= impl_->now()) return std::nullopt;
  auto acc = impl_->accounts.find(it->second.user_id);
  if (acc == impl_->accounts.end()) return std::nullopt;
  return acc->second;
}

// Moves token expiry and the Date header together: an offset of an hour makes a token with 30
// minutes left expire at once.
void FakePlatform::set_clock_offset(std::chrono::seconds offset) { impl_->clock_offset = offset.count(); }

void FakePlatform::expire_access_tokens() {
  std::lock_guard lock(impl_->mu);
  // Refresh tokens are kept, so a client can still renew its session afterwards.
  impl_->access_tokens.clear();
}

std::optional<FakeAccount> FakePlatform::take_refresh_token(const std::string& token, bool consume) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->refresh_tokens.find(token);
  if (it == impl_->refresh_tokens.end()) return std::nullopt;
  auto acc = impl_->accounts.find(it->second);
  // The account is looked up before the erase, because `it` is not valid afterwards. With
  // `consume` the token works once, and it is used up even if its account is not found.
  if (consume) impl_->refresh_tokens.erase(it);
  if (acc == impl_->accounts.end()) return std::nullopt;
  return acc->second;
}

void FakePlatform::revoke_refresh_token(const std::string& token) {
  std::lock_guard lock(impl_->mu);
  impl_->refresh_tokens.erase(token);
}

bool FakePlatform::refresh_token_valid(const std::string& token) const {
  std::lock_guard lock(impl_->mu);
  return impl_->refresh_tokens.count(token) > 0;
}

// --- Object storage ------------------------------------------------------------------------

std::string FakePlatform::presigned_put_url(const std::string& key) {
  const std::string sig = random_token(32);
  {
    std::lock_guard lock(impl_->mu);
    // One signature is kept per key, so asking for a new URL makes the earlier one for that key
    // answer 403.
    impl_->put_signatures[key] = sig;
  }
  return storage_origin() + "/objects/" + key + "?X-Sig=" + sig + "&X-Expires=900";
}

std::string FakePlatform::object_url(const std::string& key) { return storage_origin() + "/objects/" + key; }

std::optional<StoredObject> FakePlatform::object(const std::string& key) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->objects.find(key);
  if (it == impl_->objects.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, StoredObject> FakePlatform::objects() const {
  std::lock_guard lock(impl_->mu);
  return impl_->objects;
}

void FakePlatform::store_object(const std::string& key, std::string bytes, FakeHeaders headers) {
  StoredObject o;
  // The hash and the ETag are taken before the bytes are moved away, and before the lock, so
  // hashing a large upload does not hold up other requests.
  o.sha256 = sha256_hex(bytes);
  // The quoted first 32 hex digits of the hash, so equal bytes give the same ETag under any key.
  o.etag = "\"" + o.sha256.substr(0, 32) + "\"";
  o.bytes = std::move(bytes);
  o.headers = std::move(headers);
  std::lock_guard lock(impl_->mu);
  // A second upload to the same key replaces the bytes and the headers.
  impl_->objects[key] = std::move(o);
}

std::string FakePlatform::sha256_hex(const std::string& bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

// When it returns nothing the 401 is already in place, so the handler only has to return.
std::optional<FakeAccount> FakeCall::signed_in() {
  auto account = platform.bearer_account(request);
  if (!account) reply(401, {{"detail", "Not authenticated"}});
  return account;
}

namespace fake {

// The handler runs only for a signed-in caller and gets its own copy of the account.
void authed(FakePlatform& platform, const std::string& method, const std::string& pattern,
            std::function<void(FakeCall&, const FakeAccount&)> handler) {
  platform.route(method, pattern, [handler = std::move(handler)](FakeCall& c) {
    if (auto account = c.signed_in()) handler(c, *account);
  });
}

// Text that does not start with a number, or a number too large for the type, gives -1 instead of
// an exception.
std::int64_t to_id(const std::string& s) {
  try {
    return std::stoll(s);
  } catch (...) {
    return -1;
  }
}

// Has the three dotted parts of a JWT, so a client can read the claims, but the last part is fixed
// text and signs nothing. The platform recognises its tokens by looking them up.
std::string make_jwt(const nlohmann::json& payload) {
  return oauth::b64url(R"({"alg":"none","typ":"JWT"})") + "." + oauth::b64url(payload.dump()) + ".fake-signature";
}

// Fixed values, so the account is the same on every run. It is only described here and does not
// exist on a platform until it is passed to add_account().
FakeAccount demo_account() {
  FakeAccount a;
  a.user_id = "demo-photographer";
  a.email = "demo@quorvane.test";
  a.password = "demo-password";
  a.role = "photographer";
  a.full_name = "Demo Photographer";
  a.phone = "+12025550100";  // 555-0100 to 0199 are kept for fiction
  return a;
}

}  // namespace fake

}  // namespace qv::test
