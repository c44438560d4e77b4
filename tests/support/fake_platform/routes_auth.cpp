// Sign-in, token refresh, sign-out and who-am-I routes of the fake platform.
#include "fake_platform/routes_auth.h"

#include <map>

#include "runtime/uuid.h"

namespace qv::test::fake {

namespace {

// Signs accounts in by password, one-time code, Google code or refresh token, and answers each
// success with a fresh pair of tokens. Pending codes live in one shared state per platform, read
// and changed under the platform's lock: new_code files a code under a phone or e-mail address,
// take_code checks it and uses it up, and the test handles look into the same maps. A code must be
// requested before it can be verified, and a newer one for the same address replaces the older.
// Accounts and tokens are kept by the platform itself.
struct AuthState {
  std::map<std::string, std::string> codes;          // phone or e-mail → code
  std::map<std::string, std::string> google_codes;   // authorization code → user id
  std::function<void(const std::string&, const std::string&)> announce;
};

AuthState& state(FakePlatform& p) { return p.module_state<AuthState>("auth"); }

nlohmann::json session_answer(FakePlatform& p, const FakeAccount& a) {
  return {{"access_token", p.issue_access_token(a)}, {"refresh_token", p.issue_refresh_token(a)}};
}

// A missing body, a missing key and a value that is not a string all read as empty text, so
// handlers need only test for empty.
std::string text_field(const nlohmann::json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
  return body[key].get<std::string>();
}

// The remainder lies in 0 to 899999, so the sum is 100000 to 999999 and has six digits without
// padding: a remainder of 42 gives "100042".
std::string new_code(FakePlatform& p, const std::string& to) {
  const std::string digits = std::to_string(100000 + (std::hash<std::string>{}(runtime::uuid_v4()) % 900000));
  std::function<void(const std::string&, const std::string&)> announce;
  {
    std::lock_guard lock(p.mutex());
    state(p).codes[to] = digits;
    // The callback is copied under the lock and called after it is released, so it may itself use
    // handles that lock, such as sent_code.
    announce = state(p).announce;
  }
  if (announce) announce(to, digits);
  return digits;
}

// A code works once. A wrong guess leaves the stored code in place, so the right one can still be
// entered afterwards.
bool take_code(FakePlatform& p, const std::string& to, const std::string& code) {
  std::lock_guard lock(p.mutex());
  auto& codes = state(p).codes;
  auto it = codes.find(to);
  if (it == codes.end() || it->second != code) return false;
  codes.erase(it);
  return true;
}

// These times are only reported. No clock ends a code here: it ends by use, by a newer code or by
// expire_codes.
const nlohmann::json kChallenge = {{"expires_in", 300}, {"resend_available_in", 30}};

}  // namespace

std::optional<std::string> sent_code(FakePlatform& platform, const std::string& to) {
  std::lock_guard lock(platform.mutex());
  auto& codes = state(platform).codes;
  auto it = codes.find(to);
  if (it == codes.end()) return std::nullopt;
  return it->second;
}

void announce_codes(FakePlatform& platform, std::function<void(const std::string& to, const std::string& code)> announce) {
  std::lock_guard lock(platform.mutex());
  state(platform).announce = std::move(announce);
}

// Google authorization codes are kept in their own map and stay valid.
void expire_codes(FakePlatform& platform) {
  std::lock_guard lock(platform.mutex());
  state(platform).codes.clear();
}

// Only the user id is kept. The exchange looks the account up again, so the account must be on the
// platform by then or the code is refused.
std::string google_code_for(FakePlatform& platform, const FakeAccount& account) {
  const std::string code = "4/g-" + runtime::uuid_v4();
  std::lock_guard lock(platform.mutex());
  state(platform).google_codes[code] = account.user_id;
  return code;
}

void add_routes_auth(FakePlatform& platform) {
  platform.route("POST", "/auth/attendee/login", [](FakeCall& c) {
    auto body = c.json();
    auto account = c.platform.account_by_email(text_field(body, "email"));
    // An unknown e-mail and a wrong password get the same answer.
    if (!account || account->password != text_field(body, "password")) {
      c.reply(401, {{"detail", "Invalid email or password"}});
      return;
    }
    // The password was right, but this answer carries no tokens, so the caller is not signed in
    // yet.
    if (account->two_factor) {
      c.reply(200, {{"two_factor_required", true}});
      return;
    }
    c.reply(200, session_answer(c.platform, *account));
  });

  platform.route("POST", "/auth/attendee/request-otp", [](FakeCall& c) {
    const std::string phone = text_field(c.json(), "phone");
    if (phone.empty()) return c.reply(422, {{"detail", "phone is required"}});
    new_code(c.platform, phone);
    c.reply(200, kChallenge);
  });

  platform.route("POST", "/auth/attendee/verify-otp", [](FakeCall& c) {
    auto body = c.json();
    const std::string phone = text_field(body, "phone");
    if (!take_code(c.platform, phone, text_field(body, "otp")))
      return c.reply(400, {{"detail", {{"code", "otp_invalid"}, {"message", "The code is wrong or has expired."}}}});
    // The code is already used up here. A phone without an account gets one on its first sign-in,
    // with the attendee role; sign-up by e-mail makes a photographer instead.
    auto account = c.platform.account_by_phone(phone);
    if (!account) {
      FakeAccount fresh;
      fresh.phone = phone;
      fresh.role = "attendee";
      account = c.platform.add_account(fresh);
    }
    c.reply(200, session_answer(c.platform, *account));
  });

  platform.route("POST", "/auth/attendee/signup", [](FakeCall& c) {
    auto body = c.json();
    const std::string email = text_field(body, "email");
    if (email.empty() || text_field(body, "password").size() < 6)
      return c.reply(422, {{"detail", "email and a password of at least 6 characters are required"}});
    if (c.platform.account_by_email(email)) return c.reply(409, {{"detail", "An account with this email exists"}});
    FakeAccount a;
    a.email = email;
    a.password = text_field(body, "password");
    a.full_name = text_field(body, "full_name");
    a.role = "photographer";
    c.reply(201, session_answer(c.platform, c.platform.add_account(a)));
  });

  platform.route("POST", "/auth/attendee/request-password-reset", [](FakeCall& c) {
    const std::string email = text_field(c.json(), "email");
    if (c.platform.account_by_email(email)) new_code(c.platform, email);
    c.reply(200, kChallenge);  // the same answer either way: the platform does not reveal accounts
  });

  platform.route("POST", "/auth/attendee/reset-password", [](FakeCall& c) {
    auto body = c.json();
    const std::string email = text_field(body, "email");
    auto account = c.platform.account_by_email(email);
    // The account is tested first, so a code is only taken when there is an account to reset.
    if (!account || !take_code(c.platform, email, text_field(body, "otp")))
      return c.reply(400, {{"detail", "The code is wrong or has expired."}});
    // This changes a copy of the account; add_account hands it back to the platform.
    account->password = text_field(body, "password");
    c.platform.add_account(*account);
    c.reply_empty(204);
  });

  platform.route("POST", "/auth/attendee/google-desktop", [](FakeCall& c) {
    auto body = c.json();
    const std::string code = text_field(body, "code");
    std::optional<std::string> user_id;
    {
      std::lock_guard lock(c.platform.mutex());
      auto& codes = state(c.platform).google_codes;
      // The code is spent as soon as it is found, even if the checks below then refuse the
      // request.
      if (auto it = codes.find(code); it != codes.end()) {
        user_id = it->second;
        codes.erase(it);
      }
    }
    if (!user_id || text_field(body, "code_verifier").size() < 43 ||
        text_field(body, "redirect_uri").rfind("http://127.0.0.1:", 0) != 0)
      return c.reply(400, {{"detail", "invalid_grant"}});
    auto account = c.platform.account_by_id(*user_id);
    if (!account) return c.reply(400, {{"detail", "invalid_grant"}});
    c.reply(200, session_answer(c.platform, *account));
  });

  // Refresh tokens rotate: the one presented stops working once it has been used.
  platform.route("POST", "/auth/attendee/refresh", [](FakeCall& c) {
    auto account = c.platform.take_refresh_token(text_field(c.json(), "refresh_token"), true);
    if (!account) {
      c.reply(401, {{"detail", "Invalid refresh token"}});
      return;
    }
    c.reply(200, session_answer(c.platform, *account));
  });

  platform.route("POST", "/auth/logout", [](FakeCall& c) {
    // Nothing is replied here when nobody is signed in; that answer is left to signed_in.
    if (!c.signed_in()) return;
    c.platform.revoke_refresh_token(text_field(c.json(), "refresh_token"));
    c.reply_empty(204);
  });

  platform.route("GET", "/auth/me", [](FakeCall& c) {
    auto account = c.signed_in();
    if (!account) return;
    c.reply(200, {{"full_name", account->full_name}, {"role", account->role}, {"email", account->email},
                  {"user_id", account->user_id}});
  });
}

}  // namespace qv::test::fake
