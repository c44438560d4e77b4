#pragma once
// The platform REST client: one instance for the process, shared by every command and the upload
// engine. Bearer authorisation from the direct session (own sign-in) or the cookie session of the
// "content" web view, one refresh-and-retry after a 401, status mapping into AppError. Every
// request carries "x-client" and the user agent. Thread-safe; no lock is held across the network,
// except that at most one token refresh runs at a time (later ones queue in arrival order).
// A session token only ever goes to the API base's own origin.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/account.h"
#include "api/http.h"
#include "api/records.h"
#include "api/session.h"
#include "api/transport.h"
#include "types/json.h"
#include "types/records.h"

namespace qv::ports { class ContentView; }
namespace qv::keychain { class SecretStore; }
namespace qv::runtime {
class Clock;
class PlatformClock;
}  // namespace qv::runtime
namespace qv::types { struct DupCheckFile; }

namespace qv { class AppError; }

namespace qv::api {

// Builds a complete request for a bearer token; called once per attempt.
using RequestBuilder = std::function<Request(const std::string& token)>;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Every duration of the client; production values by default, tests use shorter ones.
struct Timings {
  std::chrono::milliseconds request_timeout{120'000};  // each attempt of an authorised request
  std::chrono::milliseconds refresh_backoff{15'000};   // no refresh request after a failed one
  std::chrono::milliseconds revoke_limit{5'000};       // the whole revocation at sign-out
  std::chrono::milliseconds connect_timeout{15'000};
  // The stall guard looks at the sent-bytes counter every tick and abandons a transfer that has
  // not grown for `stall_while_sending` (bytes left, or the answer's body arriving) or
  // `stall_awaiting_answer` (all bytes sent, no answer yet).
  std::chrono::milliseconds stall_tick{15'000};
  std::chrono::milliseconds stall_while_sending{60'000};
  std::chrono::milliseconds stall_awaiting_answer{300'000};
  // A download whose body has not grown for this long is abandoned.
  std::chrono::milliseconds download_stall{60'000};
  // The floor under both watches: bytes left to send, or an answer's body arriving, that move by
  // less than `low_speed_bytes` in `low_speed_window` are stalled too (a slow link of a few KB/s
  // is well above it).
  std::uint64_t low_speed_bytes = 1024;
  std::chrono::milliseconds low_speed_window{60'000};
};

// Where a download landed.
struct SavedFile {
  std::uint64_t bytes = 0;
  std::filesystem::path path;
};

struct ApiOptions {
  std::string base_url;    // no trailing "/"
  std::string web_origin;  // the platform web site, whose cookies give the cookie session
  std::shared_ptr<keychain::SecretStore> secrets;
  // The direct session's last access token, kept so that a start without the network knows who
  // is signed in (none: not kept).
  std::shared_ptr<keychain::SecretStore> access_secrets;
  std::shared_ptr<runtime::Clock> clock;
  Timings timings;
  ProxySettings proxies;

  // The process settings: config::api_base, config::web_origin, the Secret Service items, the
  // system clock and the proxy variables.
  static ApiOptions from_settings();
};

class ApiClient {
 public:
  // Reads config::api_base; the stored refresh token is read in the background.
  ApiClient();
  // Reads the stored refresh token of `options.secrets` in the background (every use of the
  // token waits for it); errors leave no refresh token.
  explicit ApiClient(ApiOptions options);
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  const std::string& base_url() const;
  const Timings& timings() const;
  // The platform's time, learnt from the Date of the sign-in and refresh answers (see
  // decode_session): what tokens and presigned URLs expire on.
  const runtime::PlatformClock& platform_clock() const;

  // Sends with the current session, refreshing once after a 401. Returns any status. With a
  // deadline, every attempt and the refresh are cut short by it (AppError::Http).
  Response send_authed(const RequestBuilder& build);
  Response send_authed(const RequestBuilder& build, Deadline deadline);

  // Value methods: "{base}{path}", send_authed, then json_or_err. `path` begins with "/".
  Json get_value_acting(const std::string& path, const Query& query, const std::optional<std::string>& acting);
  Json get_value(const std::string& path, const Query& query);
  Json post_value_acting(const std::string& path, const Query& query, const std::optional<Json>& body,
                         const std::optional<std::string>& acting);
  Json post_value(const std::string& path, const Query& query, const std::optional<Json>& body);
  Json patch_value(const std::string& path, const Json& body);
  Json put_value(const std::string& path, const Json& body);
  Json delete_value_acting(const std::string& path, const std::optional<std::string>& acting);
  Json delete_value(const std::string& path);

  // Sends a request without authorisation through the shared transport (object storage,
  // downloads). Only https URLs (plain http toward loopback) are sent. Throws AppError::Http on
  // transport failure.
  Response send_plain(const Request& request);
  Response send_plain(const Request& request, const TransferHooks& hooks);
  // A POST of a JSON body to "{base}{path}" without any token (the sign-in requests), limited
  // to the request timeout. Returns any status.
  Response post_unauthed(const std::string& path, const Json& body);

  // GET of `url` without authorisation, streamed into a temporary file beside `dest` and renamed
  // onto it (replacing a file of that name). Missing folders are created once the answer is a
  // success. A body that stops growing for Timings::download_stall is abandoned
  // (AppError::Transient). Nothing is left behind on failure. Returns the bytes written.
  std::uint64_t download_to(const std::string& url, const std::filesystem::path& dest);
  // Like download_to, but never replaces: the file lands in `folder` (which must exist; nothing
  // is created) under `name`, or "stem (2).ext", "stem (3).ext" … when that name is taken, also
  // by a file that appeared while the body arrived. `name` must be a plain file name.
  SavedFile download_new(const std::string& url, const std::filesystem::path& folder, const std::string& name);
  // GET of "{base}{path}" with the session (send_authed); a 2xx body is written to `dest`
  // through a temporary file and a rename, replacing a file of that name. Any other status, 403
  // included, is AppError::Backend. Returns the bytes written.
  std::uint64_t download_authed_to(const std::string& path, const std::filesystem::path& dest);

  // The transport (shared connection pool) for callers that build their own requests.
  Transport& http();

  // Which of `files` the event already holds, in the platform's order (api/dup_check.cpp). All
  // files go in one request, even none. A non-2xx answer is AppError::Backend, 403 included.
  std::vector<types::DupCheckFile> check_duplicates(const std::string& event_id,
                                                    const std::vector<types::DupCheckFile>& files);

  // --- Cookie session --------------------------------------------------------------------
  void set_content_webview(std::shared_ptr<ports::ContentView> view);
  // The named cookie of the web-site origin, as stored; none without a web view or cookie.
  // Blocks on the shell's main thread: never call it there.
  std::optional<std::string> read_cookie(const std::string& name);
  // Reads the session cookie afresh into the cache (also when it is missing).
  std::optional<std::string> refresh_jwt_from_cookie();
  // The cached session-cookie token, read at the first need.
  std::optional<std::string> jwt();
  void clear_jwt();

  // --- Direct session --------------------------------------------------------------------
  // Stores a sign-in's tokens; a missing or blank refresh token keeps the one held before.
  void set_direct_session(const std::string& access_token, const std::optional<std::string>& refresh_token);
  // The end of a sign-in: stores its tokens as set_direct_session does only when the access
  // token gives claims on the platform's clock (see decode_session), and gives those claims. A
  // token that is undecodable or expired stores nothing, so a sign-in answered as failed leaves
  // no session behind.
  std::optional<SessionClaims> start_direct_session(const std::string& access_token,
                                                    const std::optional<std::string>& refresh_token);
  // Takes the site's refresh cookie as refresh token when none is held.
  void adopt_cookie_refresh();
  // Makes a held refresh token usable: refreshes when the access token is missing or expiring.
  void ensure_direct_session();
  // Single-flight refresh; returns the current access token. A waiter whose stale token has been
  // replaced meanwhile gets the new one without a request. Only a refusal (401, 403) ends the
  // session (AppError::AuthExpired); during the back-off after another failure every attempt
  // fails at once as that one did, so a platform out of reach never reads as a lost session.
  // A back-off after a refresh that got no answer ends as soon as the platform answers any
  // request: its network error is stale then, and never the answer for a later refresh.
  std::string try_refresh_direct(const std::optional<std::string>& stale, Deadline deadline = std::nullopt);
  // Ends the refresh back-off: the platform answers again (the upload engine's probe found it).
  void end_refresh_backoff();
  void clear_direct_session();
  // Forgets the direct session only while the held refresh token is exactly `rejected`.
  void clear_direct_session_if(const std::string& rejected);
  // Asks the platform to revoke the held refresh token, bounded by Timings::revoke_limit. Never
  // fails; problems are logged.
  void revoke_refresh();
  // Claims of the direct access token when one is held, else of the cached cookie token. Expiry
  // is judged on the platform's clock: its time learnt from the Date of the sign-in and refresh
  // answers (else a token's "iat"), aged on the boot clock, never on the local clock, which may be
  // hours off or step meanwhile.
  std::optional<SessionClaims> decode_session();
  // Claims of the direct access token whatever its expiry, while the refresh token is held: a
  // session whose refresh could not reach the platform still stands (none when not decodable).
  std::optional<SessionClaims> held_session();

  // Copies of the session values (for the sign-in commands and tests).
  std::optional<std::string> direct_access_token() const;
  std::optional<std::string> direct_refresh_token() const;
  std::optional<std::string> cached_cookie_token() const;

  // --- Sign-in requests (no token, no refresh, one attempt) ----------------------------------
  // Each POSTs to "/auth/attendee/...", logs "<operation> -> <status>" and gives the answer
  // record; a non-2xx answer is AppError::Backend with the body text.
  SessionTokens login_email(const std::string& email, const std::string& password);
  types::OtpChallenge request_otp(const std::string& phone);
  SessionTokens verify_otp(const std::string& phone, const std::string& otp);
  // `full_name` and `referral_code` are sent trimmed, and only when not blank.
  SessionTokens signup_email(const std::string& email, const std::string& password,
                             const std::optional<std::string>& full_name,
                             const std::optional<std::string>& referral_code);
  types::OtpChallenge request_password_reset(const std::string& email);
  void reset_password(const std::string& email, const std::string& otp, const std::string& password);
  // Exchanges a Google authorization code at the platform and stores the session it gives
  // (start_direct_session; AppError::Msg "login_no_session" when it gives none, nothing stored).
  // A 503 means the platform has no Google sign-in set up.
  void google_desktop_login(const std::string& code, const std::string& verifier, const std::string& redirect_uri);

  // --- Account readings (authorised) ---------------------------------------------------------
  // "/auth/me"; none for 401, 403 and 404.
  std::optional<AccountProfile> get_account();
  // "/photographers/me"; none for 403 and 404.
  std::optional<PhotographerProfile> get_profile();
  // "/events/my", in the platform's order.
  std::vector<Event> list_events();
  // The statistics of each event ("/events/{}/stats"), at most 8 requests at a time; a failed
  // request counts as zero. Never fails.
  MediaSums sum_event_media(const std::vector<std::string>& event_ids);

  // A guarded transfer: see send_with_stall_guard.
  Response send_guarded(const Request& request, std::shared_ptr<std::atomic<std::uint64_t>> sent,
                        std::uint64_t total, const std::atomic<bool>* cancel = nullptr);

 private:
  // `answered`: the platform answered the refresh (an error status, an unreadable body).
  void back_off_after(const AppError& failure, bool answered);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend struct ApiClientAccess;
};

// 403 → Forbidden(body); other non-2xx → Backend(status, body); blank 2xx → null; else parsed JSON
// (parse failure → AppError::Json).
Json json_or_err(const Response& response);

// Adds "X-Acting-Photographer-Id" when the trimmed id is not blank; marks the request invalid when
// the id holds control characters.
Request with_acting(Request request, const std::optional<std::string>& acting);

// Retry-After as whole seconds (the date form gives none).
std::optional<std::int64_t> retry_after_header(const Response& response);
// Writes "retry_after_seconds" into a JSON object body (into its `detail` object when there is one).
std::string enrich_retry_after(const std::string& body, std::optional<std::int64_t> seconds);

// A streamed request body over a byte range of a file; `sent` follows the bytes the transport
// reports as sent (it only grows), so it moves at the pace of the link whatever the size of the
// chunks read from the file. The caller sets the content length.
FileBody tracked_file_body(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length,
                           std::shared_ptr<std::atomic<std::uint64_t>> sent);

// Sends without authorisation and watches `sent`: when it stops growing for too long (see
// Timings), the request is abandoned with AppError::Transient "transfer stalled: ...". Once the
// answer's status and headers are in, its body is held to the same rule as bytes left to send
// (no growth for `stall_while_sending`). Returns the whole answer, whatever the status; transport
// failures are AppError::Http, a file body that cannot be read AppError::Io. `cancel` abandons it
// (AppError::Http "request cancelled").
Response send_with_stall_guard(ApiClient& client, const Request& request,
                               std::shared_ptr<std::atomic<std::uint64_t>> sent, std::uint64_t total,
                               const std::atomic<bool>* cancel = nullptr);

}  // namespace qv::api
