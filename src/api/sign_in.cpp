// The sign-in requests of the platform client: unauthenticated POSTs to the attendee endpoints,
// one attempt each. Log lines name the operation and the status, never what was sent.
#include "api/api_client.h"
#include "runtime/log.h"
#include "error/app_error.h"
#include "runtime/text.h"

namespace qv::api {

namespace {

// Both ends count: 299 passes, while 300 and up, redirects included, fail.
bool is_2xx(int status) { return status >= 200 && status <= 299; }

// Stands in for the address or number in log lines. Text of nothing but blanks counts as absent,
// so "  " logs "false".
const char* present(const std::string& s) { return runtime::is_blank(s) ? "false" : "true"; }

// Non-2xx answers become Backend errors with the body text.
void check_status(const Response& r) {
  if (!is_2xx(r.status)) throw AppError::backend(static_cast<std::uint16_t>(r.status), runtime::lossy_utf8(r.body));
}

// Gives a challenge that cannot be read the same error as `decode<T>`, so callers meet one decode
// error whichever reader ran.
types::OtpChallenge decode_challenge(const std::string& body) {
  try {
    return types::read_otp_challenge(body);
  } catch (const types::JsonReadError&) {
    throw_decode_error();
  }
}

}  // namespace

SessionTokens ApiClient::login_email(const std::string& email, const std::string& password) {
  Response r = post_unauthed("/auth/attendee/login", Json{{"email", email}, {"password", password}});
  // Logged before the status check, which throws, so that refused attempts leave a line too.
  log::get("api")->info("login_email -> {} (email_present={})", r.status, present(email));
  check_status(r);
  // Both tokens are optional in this record: a 2xx answer without an access token still decodes,
  // and `access_or_2fa` is the check that tells the two cases apart.
  return decode<SessionTokens>(r.body);
}

types::OtpChallenge ApiClient::request_otp(const std::string& phone) {
  Response r = post_unauthed("/auth/attendee/request-otp", Json{{"phone", phone}});
  log::get("api")->info("request_otp -> {} (phone_present={})", r.status, present(phone));
  check_status(r);
  return decode_challenge(r.body);
}

// As with `login_email`, a normal return does not prove there is a token; `require_access_token`
// rejects an answer without one.
SessionTokens ApiClient::verify_otp(const std::string& phone, const std::string& otp) {
  Response r = post_unauthed("/auth/attendee/verify-otp", Json{{"otp", otp}, {"phone", phone}});
  log::get("api")->info("verify_otp -> {}", r.status);
  check_status(r);
  return decode<SessionTokens>(r.body);
}

SessionTokens ApiClient::signup_email(const std::string& email, const std::string& password,
                                      const std::optional<std::string>& full_name,
                                      const std::optional<std::string>& referral_code) {
  Json body{{"email", email}, {"password", password}};
  // A blank optional value leaves its key out instead of sending an empty string: " Ann " goes as
  // "Ann", "  " not at all. The e-mail and password are sent exactly as given.
  if (full_name && !runtime::is_blank(*full_name)) body["full_name"] = runtime::trim_unicode(*full_name);
  if (referral_code && !runtime::is_blank(*referral_code))
    body["referral_code"] = runtime::trim_unicode(*referral_code);
  Response r = post_unauthed("/auth/attendee/signup", body);
  log::get("api")->info("signup_email -> {} (email_present={})", r.status, present(email));
  check_status(r);
  return decode<SessionTokens>(r.body);
}

types::OtpChallenge ApiClient::request_password_reset(const std::string& email) {
  Response r = post_unauthed("/auth/attendee/request-password-reset", Json{{"email", email}});
  log::get("api")->info("request_password_reset -> {} (email_present={})", r.status, present(email));
  check_status(r);
  return decode_challenge(r.body);
}

// Success is the 2xx status alone: the answer's body is not read and no tokens come back.
void ApiClient::reset_password(const std::string& email, const std::string& otp, const std::string& password) {
  Response r = post_unauthed("/auth/attendee/reset-password",
                             Json{{"email", email}, {"otp", otp}, {"password", password}});
  log::get("api")->info("reset_password -> {}", r.status);
  check_status(r);
}

// Unlike the other sign-ins, this one starts the session itself instead of returning tokens.
void ApiClient::google_desktop_login(const std::string& code, const std::string& verifier,
                                     const std::string& redirect_uri) {
  Response r = post_unauthed("/auth/attendee/google-desktop",
                             Json{{"code", code}, {"code_verifier", verifier}, {"redirect_uri", redirect_uri}});
  // Must come before `check_status`, which would turn the 503 into a Backend error.
  if (r.status == 503) throw AppError::msg("Google sign-in isn't set up on the server yet");
  check_status(r);
  // Here the access token is a required field, so an answer without it ends as a decode error
  // before any session is started.
  const auto answer = decode<OtpSessionResponse>(r.body);
  if (!start_direct_session(answer.access_token, answer.refresh_token)) throw AppError::msg("login_no_session");
}

}  // namespace qv::api
