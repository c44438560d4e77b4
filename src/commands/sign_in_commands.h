#pragma once
// The sign-in and session commands: e-mail and password, phone code, sign-up, password reset,
// Google through the system browser, the session check and sign-out. All are asynchronous. A sign-in or a session check that finds a session
// marks the upload engine signed in (waking it when that is news); sign-out and a check without
// a session mark it signed out.
#include <optional>
#include <string>

#include "oauth/oauth.h"
#include "types/records.h"

namespace qv::app {
class Dispatcher;
struct AppState;
}  // namespace qv::app

namespace qv::commands {

struct SignInTimings {
  oauth::Timings google;
};

void register_sign_in_commands(app::Dispatcher& dispatcher, const SignInTimings& timings = {});

// The end of every direct sign-in: the stored session's claims, and the upload engine marked
// signed in. AppError::Msg "login_no_session" when the stored token gives no claims.
types::SessionInfo finish_direct_login(app::AppState& state);

}  // namespace qv::commands
