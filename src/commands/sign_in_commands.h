#pragma once
// The sign-in, session and account commands: e-mail and password, phone code, sign-up, password
// reset, Google through the system browser, the session check and sign-out, and the account and
// dashboard readings. All are asynchronous. A sign-in or a session check that finds a session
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
void register_account_commands(app::Dispatcher& dispatcher);

// The end of every direct sign-in: the stored session's claims, and the upload engine marked
// signed in. AppError::Msg "login_no_session" when the stored token gives no claims.
types::SessionInfo finish_direct_login(app::AppState& state);

// The first candidate that is not blank once trimmed, trimmed.
std::optional<std::string> first_nonempty(std::initializer_list<std::optional<std::string>> candidates);
// The first character in its full upper case (a leading ß becomes SS), the rest unchanged.
std::string capitalize(const std::string& text);

}  // namespace qv::commands
