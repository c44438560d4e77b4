#pragma once
// Google sign-in for a desktop program: the authorization code flow with PKCE (S256) and a
// loopback redirect. The browser opens Google's page through the shell's opener; a listener on
// 127.0.0.1 at a port of the system's choosing waits for the redirect, answers the browser with a
// small result page and hands back the code, which the platform then exchanges.
//
// Anyone on this machine can connect to the listener, and every user can read the sign-in's
// address (state included) in the browser's command line: connections of other users are closed
// at once, unanswered. This user's connections are served at once, each reading at most one
// request line of 8 KiB within a short per-connection time limit (a flood of idle connections
// gives way, oldest first), and only a redirect that carries this sign-in's state ends the wait:
// others are answered and ignored. The wait blocks the calling thread (a worker of the pool).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace qv::ports { class Opener; }

namespace qv::oauth {

inline constexpr const char* kAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::size_t kMaxRequestLine = 8192;
inline constexpr std::size_t kMaxPendingConnections = 32;

struct Timings {
  std::chrono::milliseconds callback_wait{180'000};  // how long the browser has to come back
  std::chrono::milliseconds poll{120};               // longest wait between looks at the clock
  std::chrono::milliseconds connection{2'000};       // to read one request line and answer it
};

// What the browser's redirect carried, from the query of its request target.
struct Callback {
  std::string state;  // empty when the query has none
  std::optional<std::string> code;
  std::optional<std::string> error;
};

struct AuthCode {
  std::string code;
  std::string verifier;
  std::string redirect_uri;
};

// n secure random bytes as unpadded base64url; AppError::Msg "random generation failed: {}".
std::string b64url_random(std::size_t n);
std::string b64url(const std::string& bytes);
// base64url(SHA-256(verifier)), unpadded.
std::string pkce_challenge(const std::string& verifier);

// A TCP listener on 127.0.0.1, closed when destroyed.
class LoopbackListener {
 public:
  // Binds 127.0.0.1:0; AppError::Msg "loopback bind failed: {}" / "loopback addr failed: {}".
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Waits for the redirect: requests without `code` or `error` get an empty 204 and the wait goes
// on; a request with `code` or `error` gets the result page, and ends the wait only when it
// carries `expected_state`. The page says "Signed in" only when a non-empty code came back without
// an error and with `expected_state`. Closes the listener when it returns. AppError::Msg
// "google_login_timeout" when nothing came back in time.
Callback accept_callback(LoopbackListener listener, const std::string& expected_state, const Timings& timings);

// The browser part of the flow: verifier, challenge and state, listener, browser, wait, checks.
// Fails with "google_desktop_unconfigured", "google_login_state_mismatch",
// "google_login_cancelled", "google_login_timeout", "failed to open browser: {}", ...
AuthCode authorize(ports::Opener* opener, const Timings& timings,
                   const std::string& endpoint = kAuthorizationEndpoint);

// The HTML page shown in the browser after the redirect.
std::string result_page(bool signed_in);

}  // namespace qv::oauth
