/*
 * Signs the page's user in and out and keeps the upload engine's signed-in flag in step with the
 * session held by the API client. Email, one-time code and sign-up get tokens that are stored
 * first; the Google flow has the platform exchange a code instead. These sign-ins all end in
 * finish_direct_login, which reads the session back and only then marks the engine signed in.
 * session_info repeats that decision for a session that may already exist, and sign_out undoes it.
 */
#include "commands/sign_in_commands.h"

#include "api/api_client.h"
#include "app/app_state.h"
#include "app/dispatcher.h"
#include "runtime/log.h"
#include "config/config.h"
#include "error/app_error.h"
#include "upload/engine.h"

namespace qv::commands {

namespace {

// The engine wakes only when the flag turns on, so a second sign-in costs it nothing.
void mark_signed_in(app::AppState& state) {
  if (state.uploader && !state.uploader->is_signed_in()) state.uploader->set_signed_in(true);
}

// Unlike signing in, this sets the flag without looking at its present value.
void mark_signed_out(app::AppState& state) {
  if (state.uploader) state.uploader->set_signed_in(false);
}

OJson session_reply(const types::SessionInfo& info) { return info.to_json(); }

// The three direct sign-ins share their end: keep the tokens, then read the session back. A
// token without a session is not kept: the sign-in has failed, and must leave nothing behind.
OJson store_and_finish(app::AppState& state, const std::string& access, const api::SessionTokens& tokens) {
  // `access` is passed apart from `tokens` because each caller has already put it through its own
  // check. The session must be started before finish_direct_login, which reads it from the API
  // client.
  if (!state.api->start_direct_session(access, tokens.refresh_token)) throw AppError::msg("login_no_session");
  return session_reply(finish_direct_login(state));
}

}  // namespace

// Expects the API client to hold a session already; with none to decode it throws and the engine's
// flag stays as it was.
types::SessionInfo finish_direct_login(app::AppState& state) {
  auto claims = state.api->decode_session();
  if (!claims) throw AppError::msg("login_no_session");
  mark_signed_in(state);
  return types::SessionInfo{claims->role, claims->user_id};
}

void register_sign_in_commands(app::Dispatcher& d, const SignInTimings& timings) {
  d.add("login_email", [](const app::Args& a, app::AppState& s) -> OJson {
    const std::string email = a.text("email");
    const std::string password = a.text("password");
    const auto tokens = s.api->login_email(email, password);
    // Only this sign-in passes its token through access_or_2fa; the code and sign-up commands use
    // require_access_token.
    return store_and_finish(s, api::access_or_2fa(tokens.access_token), tokens);
  });

  d.add("request_otp", [](const app::Args& a, app::AppState& s) -> OJson {
    const std::string phone = a.text("phone");
    return s.api->request_otp(phone).to_json();
  });

  d.add("verify_otp", [](const app::Args& a, app::AppState& s) -> OJson {
    const std::string phone = a.text("phone");
    const std::string otp = a.text("otp");
    const auto tokens = s.api->verify_otp(phone, otp);
    return store_and_finish(s, api::require_access_token(tokens.access_token), tokens);
  });

  d.add("signup_email", [](const app::Args& a, app::AppState& s) -> OJson {
    const std::string email = a.text("email");
    const std::string password = a.text("password");
    const auto full_name = a.opt_text("fullName");
    const auto referral = a.opt_text("referralCode");
    const auto tokens = s.api->signup_email(email, password, full_name, referral);
    return store_and_finish(s, api::require_access_token(tokens.access_token), tokens);
  });

  d.add("request_password_reset", [](const app::Args& a, app::AppState& s) -> OJson {
    const std::string email = a.text("email");
    return s.api->request_password_reset(email).to_json();
  });

  d.add("reset_password", [](const app::Args& a, app::AppState& s) -> OJson {
    const std::string email = a.text("email");
    const std::string otp = a.text("otp");
    const std::string password = a.text("password");
    s.api->reset_password(email, otp, password);
    return nullptr;
  });

  d.add("session_info", [](const app::Args&, app::AppState& s) -> OJson {
    // The order counts: the stored session is brought up and refreshed before it is decoded, so
    // the claims reflect the outcome of the refresh.
    s.api->ensure_direct_session();
    s.api->refresh_jwt_from_cookie();
    auto claims = s.api->decode_session();
    // Only a refused refresh ends a session; one that could not reach the platform leaves it
    // standing (also at a start without the network, from the tokens kept), and the page says
    // that the platform is out of reach.
    bool unreachable = false;
    if (!claims) {
      // held_session is asked only when decoding gave nothing, so claims found here mean the
      // session stands without a fresh answer from the platform. When both are empty the engine is
      // signed out and the page gets null, not an error.
      claims = s.api->held_session();
      unreachable = claims.has_value();
    }
    if (!claims) {
      mark_signed_out(s);
      return nullptr;
    }
    mark_signed_in(s);
    OJson reply = session_reply({claims->role, claims->user_id});
    // The key is present only when true; a normal reply leaves it out.
    if (unreachable) reply["platform_unreachable"] = true;
    return reply;
  });

  d.add("sign_out", [](const app::Args&, app::AppState& s) -> OJson {
    // Revoking comes before the local clears below, while the client still has its session state.
    s.api->revoke_refresh();
    if (s.content_webview) {
      // A failure in the web view is swallowed so that it cannot keep the tokens from being
      // cleared or the engine from being signed out.
      try {
        s.content_webview->clear_browsing_data();
      } catch (...) {
      }
    }
    s.api->clear_jwt();
    s.api->clear_direct_session();
    mark_signed_out(s);
    // The flag drops before the view is shrunk to nothing, so that a window resize in between
    // finds it hidden and does not fit it back into the window.
    s.content_visible->store(false, std::memory_order_release);
    if (s.content_webview) {
      try {
        s.content_webview->set_bounds(0, 0, 0, 0);
      } catch (...) {
      }
    }
    return nullptr;
  });

  d.add("google_desktop_available", [](const app::Args&, app::AppState&) -> OJson {
    const bool available = config::google_desktop_client_id().has_value();
    log::get("commands")->info("google_desktop_available -> {}", available ? "true" : "false");
    return available;
  });

  // `timings` is captured by copy because the handler outlives the registration call that received
  // it by reference.
  d.add("google_login", [timings](const app::Args&, app::AppState& s) -> OJson {
    if (!config::google_desktop_client_id()) throw AppError::msg("google_desktop_unconfigured");
    auto log = log::get("commands");
    log->info("google_login: opening system browser (loopback + PKCE)");
    oauth::AuthCode code;
    try {
      // The code, its verifier and the redirect address come from one authorization and are sent
      // on together: the exchange must present the same address and the verifier that matches the
      // challenge.
      code = oauth::authorize(s.opener.get(), timings.google);
    } catch (const AppError& e) {
      log->warn("google_login: authorize FAILED: {}", e.what());
      throw;
    }
    log->info("google_login: captured code via {} — exchanging server-side", code.redirect_uri);
    try {
      s.api->google_desktop_login(code.code, code.verifier, code.redirect_uri);
    } catch (const AppError& e) {
      log->warn("google_login: backend code-exchange FAILED: {}", e.what());
      // Rethrown as it was, so the page gets the original error and the log only adds which of the
      // two stages failed.
      throw;
    }
    log->info("google_login: exchange OK — session established");
    return session_reply(finish_direct_login(s));
  });
}

}  // namespace qv::commands
