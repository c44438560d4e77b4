// Sign-in, token refresh, sign-out and who-am-I routes of the fake platform.
#include "fake_platform/fake_platform.h"

namespace qv::test::fake {

namespace {

nlohmann::json session_answer(FakePlatform& p, const FakeAccount& a) {
  return {{"access_token", p.issue_access_token(a)}, {"refresh_token", p.issue_refresh_token(a)}};
}

std::string text_field(const nlohmann::json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
  return body[key].get<std::string>();
}

}  // namespace

void add_routes_auth(FakePlatform& platform) {
  platform.route("POST", "/auth/attendee/login", [](FakeCall& c) {
    const auto body = c.json();
    auto account = c.platform.account_by_email(text_field(body, "email"));
    if (!account || account->password != text_field(body, "password")) {
      c.reply(401, {{"detail", "Invalid email or password"}});
      return;
    }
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
    if (!c.platform.bearer_account(c.request)) {
      c.reply(401, {{"detail", "Not authenticated"}});
      return;
    }
    c.platform.revoke_refresh_token(text_field(c.json(), "refresh_token"));
    c.reply_empty(204);
  });

  platform.route("GET", "/auth/me", [](FakeCall& c) {
    auto account = c.platform.bearer_account(c.request);
    if (!account) {
      c.reply(401, {{"detail", "Not authenticated"}});
      return;
    }
    c.reply(200, {{"full_name", account->full_name}, {"role", account->role}, {"email", account->email},
                  {"user_id", account->user_id}});
  });
}

}  // namespace qv::test::fake
