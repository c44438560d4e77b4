// Sign-in through the headless host against the fake platform, as the page drives it: each
// flow's success and its documented failures, a test browser for Google sign-in, sign-out with a
// silent platform, and the session surviving a restart through the Secret Service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_account.h"
#include "fake_platform/routes_auth.h"
#include "fake_platform/test_browser.h"
#include "support/host_process.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SignInHostTest : public ::testing::Test {
 protected:
  // Without the keyring test's own session bus, the host never reaches a Secret Service (it
  // keeps the token in memory), whatever the machine running the tests has.
  std::vector<std::string> env(bool keyring = false) const {
    std::vector<std::string> e = {"QUORVANE_API_BASE=" + platform_.base_url(), "QUORVANE_WEB_ORIGIN=" + platform_.origin()};
    if (!keyring) e.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qv-test-bus");
    return e;
  }

  static json value(const json& reply) {
    EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    return reply.value("value", json());
  }
  static std::string error(const json& reply) {
    EXPECT_FALSE(reply["ok"].get<bool>()) << reply.dump();
    return reply.value("error", std::string());
  }

  FakePlatform platform_;
  FakeAccount user_ = platform_.add_account(
      {.email = "host@example.test", .password = "pw-123456", .role = "photographer", .full_name = "Host User", .phone = "+3312"});
  TempDir dir_;
};

TEST_F(SignInHostTest, EmailSignInAndItsFailures) {
  fake::set_profile(platform_, user_.user_id, {{"studio_name", "Host Studio"}, {"promotion_tier", "gold"}});
  HostProcess host(dir_.path(), env());
  EXPECT_EQ(error(host.call("login_email", {{"email", user_.email}, {"password", "wrong"}})),
            R"(backend 401: {"detail":"Invalid email or password"})");
  platform_.script("POST", "/auth/attendee/login", {Answer::json(429, {{"detail", "Too many attempts"}}).retry_after("60")});
  EXPECT_EQ(error(host.call("login_email", {{"email", user_.email}, {"password", user_.password}})),
            R"(backend 429: {"detail":"Too many attempts"})");
  auto admin = platform_.add_account({.email = "2fa@example.test", .password = "pw", .role = "admin", .two_factor = true});
  EXPECT_EQ(error(host.call("login_email", {{"email", admin.email}, {"password", "pw"}})),
            "This account uses admin two-factor sign-in — please use the web app.");
  EXPECT_TRUE(value(host.call("session_info")).is_null());

  EXPECT_EQ(value(host.call("login_email", {{"email", user_.email}, {"password", user_.password}})),
            json({{"role", "photographer"}, {"user_id", user_.user_id}}));
  EXPECT_EQ(value(host.call("session_info"))["user_id"], user_.user_id);
  const json me = value(host.call("current_user"));
  EXPECT_EQ(me["name"], "Host Studio");
  EXPECT_EQ(me["plan"], "Gold");
}

TEST_F(SignInHostTest, PhoneCodeSignInAndAnExpiredCode) {
  HostProcess host(dir_.path(), env());
  EXPECT_EQ(value(host.call("request_otp", {{"phone", user_.phone}}))["expires_in"], 300);
  const auto first = *fake::sent_code(platform_, user_.phone);
  fake::expire_codes(platform_);
  EXPECT_EQ(error(host.call("verify_otp", {{"phone", user_.phone}, {"otp", first}})),
            R"(backend 400: {"detail":{"code":"otp_invalid","message":"The code is wrong or has expired."}})");
  value(host.call("request_otp", {{"phone", user_.phone}}));
  const auto second = *fake::sent_code(platform_, user_.phone);
  EXPECT_EQ(value(host.call("verify_otp", {{"phone", user_.phone}, {"otp", second}}))["user_id"], user_.user_id);
}

TEST_F(SignInHostTest, GoogleSignInWithATestBrowser) {
  HostProcess host(dir_.path(), env(), {"--google-wait-ms", "3000"});
  std::size_t opened_before = 0;
  // The test is the browser: it reads the URL the host opened (each sign-in opens one more) and
  // calls the loopback redirect with the query Google would have sent.
  auto next_browse = [&](const std::function<std::string(const AuthorizationRequest&)>& query) {
    const int id = host.send("google_login");
    const json opened = host.wait_line([&, seen = std::size_t(0)](const json& l) mutable {
      if (l.value("event", "") != "host://open-url") return false;
      return ++seen > opened_before;
    });
    ++opened_before;
    const auto req = parse_authorization_url(opened["payload"]);
    const std::string page = query ? loopback_get(req.port, "/?" + query(req)) : std::string();
    return std::make_pair(host.wait_reply(id, 20s), page);
  };
  auto [cancel, cancel_page] = next_browse([](const auto& r) { return "error=access_denied&state=" + r.state; });
  EXPECT_EQ(error(cancel), "google_login_cancelled");
  EXPECT_NE(cancel_page.find("Sign-in cancelled"), std::string::npos);

  auto [forged, forged_page] = next_browse([](const auto&) { return std::string("code=4/x&state=forged"); });
  // Another state is answered and ignored: the wait goes on to its end.
  EXPECT_EQ(error(forged), "google_login_timeout");
  EXPECT_NE(forged_page.find("Sign-in cancelled"), std::string::npos) << "a failed state check is no success";
  EXPECT_EQ(platform_.count("POST", "/auth/attendee/google-desktop"), 0u);

  auto [timeout, none] = next_browse(nullptr);
  EXPECT_EQ(error(timeout), "google_login_timeout");

  const auto code = fake::google_code_for(platform_, user_);
  auto [ok, ok_page] = next_browse([&](const auto& r) { return "code=" + code + "&state=" + r.state; });
  EXPECT_EQ(value(ok), json({{"role", "photographer"}, {"user_id", user_.user_id}}));
  EXPECT_NE(ok_page.find("✓ Signed in to Quorvane"), std::string::npos);
  EXPECT_EQ(value(host.call("session_info"))["user_id"], user_.user_id);
}

TEST_F(SignInHostTest, SignOutAnswersWithinItsDeadlineWhenThePlatformIsSilent) {
  HostProcess host(dir_.path(), env());
  value(host.call("login_email", {{"email", user_.email}, {"password", user_.password}}));
  platform_.script("POST", "/auth/logout", {Answer::empty(204).stall_answer(30s)});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(value(host.call("sign_out", json::object(), 15s)).is_null());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_EQ(platform_.count("POST", "/auth/logout"), 1u);
  EXPECT_TRUE(value(host.call("session_info")).is_null());
  EXPECT_EQ(error(host.call("list_events")), "authentication expired");
}

// Runs under tests/support/with-keyring.sh (ctest entry sign_in_survives_restart).
TEST_F(SignInHostTest, KeyringSessionSurvivesARestart) {
  if (!std::getenv("QV_SECRET_SERVICE_TEST"))
    GTEST_SKIP() << "needs a Secret Service: runs as the ctest entry sign_in_survives_restart "
                    "(tests/support/with-keyring.sh)";
  {
    HostProcess host(dir_.path(), env(true));
    value(host.call("login_email", {{"email", user_.email}, {"password", user_.password}}));
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(), 0);
  }
  const auto refreshes = platform_.count("POST", "/auth/attendee/refresh");
  {
    HostProcess host(dir_.path(), env(true));
    EXPECT_EQ(value(host.call("session_info"))["user_id"], user_.user_id);
    // The access token was kept beside the refresh token, and is still valid: no refresh.
    EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), refreshes);
    value(host.call("sign_out"));
  }
  HostProcess host(dir_.path(), env(true));
  EXPECT_TRUE(value(host.call("session_info")).is_null()) << "sign-out deleted the stored token";
}

}  // namespace
}  // namespace qv::test
