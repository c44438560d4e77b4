#pragma once
// A fake of the platform for tests and for trying the application without the real one: real
// HTTP on 127.0.0.1 at random ports, one server for the REST API (under "/v1") and the web site,
// and one for object storage (so that a presigned URL is another origin, as in production).
//
// - Every request is logged (method, raw target, headers, body) for tests to assert on.
// - Answers can be scripted per route: a queue of status sequences, Retry-After, stalls before
//   reading the body or before answering, dropped connections, answers that stop after their
//   headers, and huge or endless bodies made up as they are sent. A script entry is used once,
//   by the next request that matches; then the route's own handler answers again.
// - Route modules add their routes in their own files: tests/support/fake_platform/routes_<m>.cpp
//   defines `void qv::test::fake::add_routes_<m>(FakePlatform&)`, which the build finds and calls
//   at construction (no shared list to edit).
// - Bodies can be streamed from files on disk (Answer::from_file), so multi-GiB downloads cost
//   no memory; routes_files.cpp hosts such files on the storage server.
// - Accounts and tokens: unsigned JWTs with "role", "sub" and "exp"; the fake remembers which it
//   issued and answers 401 for any other.
//
// Thread-safe: handlers run on the servers' worker threads; route handlers are called with no
// lock held and use platform.mutex() for module state.
#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

enum class FakeServer { Api, Storage };

struct LoggedRequest {
  FakeServer server = FakeServer::Api;
  std::string method;
  std::string target;  // raw, query included
  std::string path;    // without the query
  FakeHeaders headers;
  std::string body;
  bool body_read = false;  // false when a stall or drop came before the body was read

  // First header of that name (case-insensitive).
  std::optional<std::string> header(const std::string& name) const;
  // A query parameter, percent-decoded.
  std::optional<std::string> query(const std::string& name) const;
  nlohmann::json json() const;  // the body parsed; null when empty or not JSON
};

// A point where a scripted answer waits for the test: the server arrives and waits, the test
// sees that (wait_arrived), does what must happen meanwhile and opens the gate. A gate stays open.
class FakeGate {
 public:
  // Test side.
  bool wait_arrived(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void open();
  // Server side: marks the arrival and waits until the gate opens or `stopping` holds.
  void pass(const std::function<bool()>& stopping);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrivals_ = 0;
  bool open_ = false;
};

// One scripted answer.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  FakeHeaders headers;
  std::chrono::milliseconds stall_before_body{0};    // wait before reading the request body
  std::chrono::milliseconds stall_before_answer{0};  // wait after reading it, before answering
  bool drop = false;          // close the connection instead of answering (with pass_through: after the route)
  bool pass_through = false;  // after the stalls, let the route's own handler answer
  // With skip_body, httplib reads the unread rest of the body as junk requests, answering each
  // line with a 400, until the client goes away: the connection is not reset under a client that
  // is still sending, so the client gets to read the answer.
  bool skip_body = false;     // answer without reading the request body (an early refusal)
  std::optional<std::size_t> cut_after;  // send the headers and this many body bytes, then close
  // A trickling body: `trickle_step` bytes at a time, `trickle_pause` apart.
  std::size_t trickle_step = 0;
  std::chrono::milliseconds trickle_pause{0};
  std::chrono::milliseconds stall_at_cut{0};  // with cut_after: wait this long before closing
  bool reset_at_cut = false;                  // with cut_after: reset the connection, not close it
  // With pass_through, cut_after (and the stall and reset at the cut) apply to the route's own
  // answer: what the route did stands, its answer is lost on the way.
  // A slow reader: for `slow_read_for` from the start of the body, a pause of `slow_read_pause`
  // after each chunk the server reads (4 KiB at most); then full speed, or with
  // `slow_read_then_stop` no further reading until shut-down or the client gives up.
  std::chrono::milliseconds slow_read_for{0};
  std::chrono::milliseconds slow_read_pause{0};
  bool slow_read_then_stop = false;
  // Once `gate_after` bytes of the request body are in, reading stops at `gate` until it opens.
  std::shared_ptr<FakeGate> gate;
  std::size_t gate_after = 0;
  // The body streamed from this file (sparse files are fine) instead of `body`.
  std::optional<std::filesystem::path> file;
  // A body made up as it is sent, so that huge answers cost the fake no memory: a JSON string
  // ("xxx…") of `generated_length` bytes with its Content-Length, or with `endless` a chunked
  // one that never ends. The fake stops an endless body only when the client goes away, at
  // shut-down, or after `endless_cutoff` bytes (closing the connection as a cut does), so that a
  // client that keeps reading cannot take the test machine's memory.
  std::optional<std::uint64_t> generated_length;
  bool endless = false;
  std::uint64_t endless_cutoff = std::uint64_t{256} << 20;

  static Answer json(int status, const nlohmann::json& body);
  static Answer text(int status, std::string body, std::string content_type = "text/plain");
  static Answer empty(int status);
  static Answer dropped();
  // The route's own handler does what was asked, then the connection is reset in place of its
  // answer.
  static Answer taken_then_dropped();
  static Answer from_file(int status, std::filesystem::path path, std::string content_type = "application/octet-stream");
  // The route's own answer, after a delay.
  static Answer delayed(std::chrono::milliseconds before_answer);
  // A generated body of `length` bytes, and an endless chunked one (see generated_length).
  static Answer generated(int status, std::uint64_t length, std::string content_type = "application/json");
  static Answer endless_body(int status, std::string content_type = "application/json");
  Answer& retry_after(std::string value);
  Answer& header(std::string name, std::string value);
  Answer& stall_body(std::chrono::milliseconds d);
  Answer& stall_answer(std::chrono::milliseconds d);
  Answer& without_reading_body();
  Answer& cut_body_after(std::size_t bytes);
  // Sends the body `step` bytes at a time, `pause` apart (ending early at shut-down).
  Answer& trickle_body(std::size_t step, std::chrono::milliseconds pause);
  // Sends the headers and `bytes` of the body, then resets the connection.
  Answer& reset_body_after(std::size_t bytes);
  // Sends `bytes` of the body, then goes quiet for `d` (ending early at shut-down) and closes;
  // with 0 bytes, an answer whose status and headers arrive and nothing more.
  Answer& stall_body_after(std::size_t bytes, std::chrono::milliseconds d);
  // Reads the request body slowly for `d` (see slow_read_for), then at full speed or not at all.
  Answer& read_body_slowly(std::chrono::milliseconds d, std::chrono::milliseconds pause_per_chunk,
                           bool then_stop = false);
  // Stops reading the request body at `gate` once `bytes` of it are in.
  Answer& hold_body_at(std::size_t bytes, std::shared_ptr<FakeGate> gate);
};

struct FakeAccount {
  std::string user_id;
  std::string email;
  std::string password;
  std::string role = "photographer";
  std::string full_name;
  std::string phone;
  bool two_factor = false;  // e-mail sign-in answers without a session (the web app's 2FA)
};

class FakePlatform;

// What a route handler sees and fills in.
struct FakeCall {
  FakePlatform& platform;
  const LoggedRequest& request;
  std::vector<std::string> params;  // the segments matched by "{}" (and the rest matched by "*")
  Answer answer;                    // 404 until the handler sets it

  nlohmann::json json() const { return request.json(); }
  void reply(int status, const nlohmann::json& body) { answer = Answer::json(status, body); }
  void reply_empty(int status) { answer = Answer::empty(status); }
  // The account of the request's valid bearer token; without one, answers 401 "Not authenticated"
  // and gives none.
  std::optional<FakeAccount> signed_in();
};

using RouteHandler = std::function<void(FakeCall&)>;

struct StoredObject {
  std::string bytes;
  std::string sha256;  // hex
  std::string etag;    // quoted, as sent in the ETag header
  FakeHeaders headers;  // of the PUT that stored it
};

class FakePlatform {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;          // 0: a free port
    int storage_port = 0;  // 0: a free port
    bool with_routes = true;  // the route modules' routes
    std::chrono::seconds access_ttl{900};
    // Receive buffer of object storage's connections in bytes, 0 for the system's (which grows to
    // megabytes on loopback and lets the receiving window open in large, rare steps).
    int storage_receive_buffer = 0;
  };

  FakePlatform();
  explicit FakePlatform(Options options);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  std::string origin() const;          // "http://127.0.0.1:PORT": the web site
  std::string base_url() const;        // origin() + "/v1": the API base
  std::string storage_origin() const;  // "http://127.0.0.1:PORT2"
  int port() const;

  // Routes. Patterns are paths whose "{}" segments match one segment and whose last segment "*"
  // matches the rest. API patterns are relative to the API base ("/auth/me").
  void route(const std::string& method, const std::string& pattern, RouteHandler handler);
  void site_route(const std::string& method, const std::string& pattern, RouteHandler handler);
  void storage_route(const std::string& method, const std::string& pattern, RouteHandler handler);

  // Scripts: answers for the next matching requests, in order, before the route answers again.
  void script(const std::string& method, const std::string& pattern, std::vector<Answer> answers);
  void script_storage(const std::string& method, const std::string& pattern, std::vector<Answer> answers);
  void clear_scripts();

  // The request log.
  std::vector<LoggedRequest> requests() const;
  // Requests to an API pattern (relative to the base) with that method ("" for any).
  std::vector<LoggedRequest> requests(const std::string& method, const std::string& pattern) const;
  std::size_t count(const std::string& method, const std::string& pattern) const;
  std::vector<LoggedRequest> storage_requests() const;
  void clear_log();
  // Waits until `pred` holds for the log; false on time-out.
  bool wait_for(const std::function<bool(const std::vector<LoggedRequest>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Accounts and tokens.
  FakeAccount add_account(FakeAccount account);
  std::optional<FakeAccount> account_by_email(const std::string& email) const;
  std::optional<FakeAccount> account_by_id(const std::string& user_id) const;
  std::optional<FakeAccount> account_by_phone(const std::string& phone) const;
  // A fresh access token (unsigned JWT) accepted until `ttl` runs out or it is revoked.
  std::string issue_access_token(const FakeAccount& account, std::optional<std::chrono::seconds> ttl = std::nullopt);
  std::string issue_refresh_token(const FakeAccount& account);
  // The account whose valid access token the request carries as bearer, else none.
  std::optional<FakeAccount> bearer_account(const LoggedRequest& request) const;
  // Every access token issued so far answers 401 from now on (refresh tokens stay valid).
  void expire_access_tokens();
  // Moves the platform's clock against the real one: the "exp" of the tokens it issues and
  // checks, and the Date of its answers (a machine whose clock is off sees it so).
  void set_clock_offset(std::chrono::seconds offset);
  // The account of a valid refresh token; `consume` makes it invalid (rotation).
  std::optional<FakeAccount> take_refresh_token(const std::string& token, bool consume);
  void revoke_refresh_token(const std::string& token);
  bool refresh_token_valid(const std::string& token) const;

  // Object storage.
  std::string presigned_put_url(const std::string& key);
  std::string object_url(const std::string& key);  // a GET of a stored object
  std::optional<StoredObject> object(const std::string& key) const;
  std::map<std::string, StoredObject> objects() const;
  void store_object(const std::string& key, std::string bytes, FakeHeaders headers = {});
  static std::string sha256_hex(const std::string& bytes);

  // State of a route module, created on first use; guard it with mutex().
  template <typename T>
  T& module_state(const std::string& module) {
    std::lock_guard lock(state_mu_);
    auto& slot = module_states_[module];
    if (!slot.has_value()) slot = std::make_shared<T>();
    return *std::any_cast<std::shared_ptr<T>&>(slot);
  }
  std::mutex& mutex() { return module_mu_; }

  // Sleeps up to `d`, ending early when the platform shuts down or its stalls are ended.
  void sleep_for(std::chrono::milliseconds d);
  // Ends every stall and pause of the scripts, those under way and those to come, as shut-down
  // does, while the platform goes on answering: a test holds requests with long stalls and lets
  // them go when it is ready.
  void end_stalls();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::mutex state_mu_;
  std::map<std::string, std::any> module_states_;
  std::mutex module_mu_;
};

namespace fake {
// A route for signed-in callers only (FakeCall::signed_in); the handler gets the account.
void authed(FakePlatform& platform, const std::string& method, const std::string& pattern,
            std::function<void(FakeCall&, const FakeAccount&)> handler);
// A numeric path segment; -1 when it is not a number.
std::int64_t to_id(const std::string& s);
// Called at construction: every routes_<m>.cpp's add_routes_<m>, in file-name order.
void add_all_routes(FakePlatform& platform);
// An unsigned JWT with the given payload.
std::string make_jwt(const nlohmann::json& payload);
// The demo account of the standalone program and of `make run`.
FakeAccount demo_account();
}  // namespace fake

}  // namespace qv::test
