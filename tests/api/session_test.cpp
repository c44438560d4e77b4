// The two sessions of the platform client: token claims, the cookie session of the content web
// view, adopting the site's refresh cookie, the session after a restart, and revocation.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "api/api_client.h"
#include "error/app_error.h"
#include "fake_platform/fake_content_view.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/test_client.h"
#include "oauth/oauth.h"

namespace qv::api {
namespace {

using test::Answer;
using test::FakeCall;
using test::FakePlatform;

// Unpadded base64url as the sign-in writes it, or padded, or in the standard alphabet.
std::string b64url(const std::string& bytes, bool pad = false, bool standard = false) {
  // The URL-safe form comes first and the options rework it: the standard alphabet swaps '-' for
  // '+' and '_' for '/', and padding appends '=' until the length divides by 4, so 6 characters
  // become 8.
  std::string out = oauth::b64url(bytes);
  if (standard)
    for (char& c : out) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (pad && out.size() % 4) out += '=';
  return out;
}

std::string token_with(const std::string& payload, bool pad = false, bool standard = false) {
  // The first and last parts are the same in each token built here, so a row's outcome depends on
  // its payload and encoding alone.
  return "eyJhbGciOiJub25lIn0." + b64url(payload, pad, standard) + ".sig";
}

TEST(SessionClaimsTest, TokensDecodeToRoleAndSubject) {
  // The decoder takes the time as an argument, so the expiry rows give the same result whatever
  // the machine's clock says.
  constexpr std::int64_t now = 1'800'000'000;
  const std::string exp = std::to_string(now);
  struct Row {
    std::string token;
    // Empty means the token must be refused as a whole, not decoded in part.
    std::optional<SessionClaims> claims;
  };
  // An expiry counts only if it lies more than 30 s ahead: now + 31 passes, now + 30 does not.
  // Fractions are floored first, so now + 30.999 is refused and 1.8000000315e9 (now + 31.5)
  // passes. Taking 30 from -9223372036854775779 would wrap to a huge positive number and look
  // valid; 18446744073709551615 read as signed would be -1 and look expired. The subject "?>?" is
  // chosen because its encoding contains a '-', which the standard alphabet writes as '+'. A
  // payload without an expiry is accepted, and so is a token without a third part.
  const Row rows[] = {
      {token_with(R"({"role":"Photographer","sub":"u1"})"), SessionClaims{"photographer", "u1"}},
      {token_with(R"({"role":"ÉDITEUR","sub":42})"), SessionClaims{"éditeur", "42"}},
      {token_with(R"({"role":"admin","sub":"u","exp":)" + std::to_string(now + 31) + "}"), SessionClaims{"admin", "u"}},
      {token_with(R"({"role":"admin","sub":"u","exp":)" + std::to_string(now + 29) + "}"), std::nullopt},
      {token_with(R"({"role":"admin","sub":"u","exp":)" + std::to_string(now + 30) + "}"), std::nullopt},
      // Hostile expiry times at the ends of the 64-bit range (the margin must not overflow).
      {token_with(R"({"role":"admin","sub":"u","exp":-9223372036854775808})"), std::nullopt},
      {token_with(R"({"role":"admin","sub":"u","exp":-9223372036854775779})"), std::nullopt},
      {token_with(R"({"role":"admin","sub":"u","exp":9223372036854775807})"), SessionClaims{"admin", "u"}},
      {token_with(R"({"role":"admin","sub":"u","exp":18446744073709551615})"), SessionClaims{"admin", "u"}},
      // A fraction is rounded down (the session ends up to a second early, never late); a
      // far future stays unchecked, a far past has expired; an expiry that is not a number is refused.
      {token_with(R"({"role":"admin","sub":"u","exp":1.5})"), std::nullopt},
      {token_with(R"({"role":"admin","sub":"u","exp":)" + std::to_string(now + 3600) + ".5}"), SessionClaims{"admin", "u"}},
      {token_with(R"({"role":"admin","sub":"u","exp":)" + std::to_string(now + 3600) + ".0}"), SessionClaims{"admin", "u"}},
      {token_with(R"({"role":"admin","sub":"u","exp":)" + std::to_string(now + 31) + ".999}"), SessionClaims{"admin", "u"}},
      {token_with(R"({"role":"admin","sub":"u","exp":)" + std::to_string(now + 30) + ".999}"), std::nullopt},
      {token_with(R"({"role":"admin","sub":"u","exp":-0.5})"), std::nullopt},
      {token_with(R"({"role":"admin","sub":"u","exp":1.8e9})"), std::nullopt},
      {token_with(R"({"role":"admin","sub":"u","exp":1.8000000315e9})"), SessionClaims{"admin", "u"}},
      {token_with(R"({"role":"admin","sub":"u","exp":1e30})"), SessionClaims{"admin", "u"}},
      {token_with(R"({"role":"admin","sub":"u","exp":-1e30})"), std::nullopt},
      {token_with(R"({"role":"admin","sub":"u","exp":"soon"})"), std::nullopt},
      {token_with(R"({"role":"admin","sub":"u","exp":")" + std::to_string(now + 3600) + "\"}"), std::nullopt},
      {token_with(R"({"role":"admin","sub":"u","exp":null})"), std::nullopt},
      // Padded payloads decode; the standard alphabet does not.
      {token_with(R"({"role":"a","sub":"?>?"})", true), SessionClaims{"a", "?>?"}},
      {token_with(R"({"role":"a","sub":"?>?"})", false, true), std::nullopt},
      {token_with(R"({"sub":"u"})"), std::nullopt},
      {token_with(R"({"role":7,"sub":"u"})"), std::nullopt},
      {token_with(R"({"role":"a","sub":true})"), std::nullopt},
      {token_with("[1]"), std::nullopt},
      {"no-dots-at-all", std::nullopt},
      {"a.%%%.c", std::nullopt},
      {"a." + b64url(R"({"role":"x","sub":"y"})"), SessionClaims{"x", "y"}},
  };
  // EXPECT lets the remaining rows run after a mismatch; the token is printed because the rows
  // have no names.
  for (const auto& row : rows) EXPECT_EQ(decode_jwt_claims(row.token, now), row.claims) << row.token;
}

TEST(SessionClaimsTest, SignInAnswersNeedANonBlankAccessToken) {
  EXPECT_EQ(access_or_2fa(std::string("  tok \n")), "tok");
  // The no-break space is two bytes in UTF-8, so trimming has to know Unicode blanks; a byte-wise
  // check for ASCII spaces would leave it in the token.
  EXPECT_EQ(require_access_token(std::string("\u00a0tok")), "tok");
  // An absent token and a blank one must fail alike; the two functions differ only in the message
  // the user sees.
  for (const auto& missing : {std::optional<std::string>{}, std::optional<std::string>{" \t"}}) {
    try {
      access_or_2fa(missing);
      // Reached only if nothing was thrown; it returns from the whole test, so the second function
      // is then not tried.
      FAIL();
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), "This account uses admin two-factor sign-in — please use the web app.");
    }
    try {
      require_access_token(missing);
      FAIL();
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), "Sign-in failed — the server returned no session. Please try again.");
    }
  }
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The route answers 401 unless the bearer token belongs to an account, so a probe that
    // succeeds proves which kind of token the client really sent.
    platform_.route("GET", "/probe", [](FakeCall& c) {
      if (!c.platform.bearer_account(c.request)) return c.reply(401, {{"detail", "Not authenticated"}});
      c.reply(200, {{"ok", true}});
    });
    account_ = platform_.add_account({.email = "p@example.test", .password = "pw", .role = "photographer"});
    tc_ = test::make_client(platform_);
    // The view starts without cookies; each test sets those it needs, through the pointer it
    // shares with the client.
    tc_.client->set_content_webview(view_);
  }

  ApiClient& client() { return *tc_.client; }
  Json probe() { return client().get_value("/probe", {}); }

  FakePlatform platform_;
  test::FakeAccount account_;
  std::shared_ptr<test::FakeContentView> view_ = std::make_shared<test::FakeContentView>();
  // Declared after the platform so that it is destroyed first: the client goes away while the
  // server it talks to still exists.
  test::TestClient tc_;
};

TEST_F(SessionTest, TheCookieSessionNeedsAViewAndACookie) {
  auto no_view = test::make_client(platform_);
  EXPECT_THROW(no_view.client->get_value("/probe", {}), AppError);
  EXPECT_THROW(probe(), AppError);  // a view without the cookie
  view_->set_cookie("quorvane.session", "x");
  // The cookie is there now but cannot be read, which has to end like a missing one.
  view_->fail_cookie_reads(true);
  client().clear_jwt();
  EXPECT_THROW(probe(), AppError);
  // Covers all three failures above, since the client without a view talks to the same platform.
  EXPECT_EQ(platform_.count("GET", "/probe"), 0u) << "nothing is sent without a token";

  view_->fail_cookie_reads(false);
  view_->set_cookie("quorvane.session", platform_.issue_access_token(account_));
  client().clear_jwt();
  EXPECT_EQ(probe()["ok"], true);
  EXPECT_EQ(view_->last_cookie_url, platform_.origin());
}

TEST_F(SessionTest, ACookieSessionRejectedTwiceFailsAndKeepsTheLastReading) {
  view_->set_cookie("quorvane.session", "stale");
  EXPECT_THROW(probe(), AppError);
  // The first 401 leads to another reading of the cookie and one retry; the same stale value comes
  // back, so the second 401 is final.
  EXPECT_EQ(platform_.count("GET", "/probe"), 2u);
  EXPECT_EQ(client().cached_cookie_token(), "stale");
  // With no refresh token held, a rejected cookie session has nothing to exchange.
  EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), 0u);

  // After the site signed in again, the second attempt picks up the new cookie.
  const auto fresh = platform_.issue_access_token(account_);
  // Forces the first attempt to fail whichever token it carries, so success can come only from the
  // retry.
  platform_.script("GET", "/probe", {Answer::empty(401)});
  view_->set_cookie("quorvane.session", fresh);
  EXPECT_EQ(probe()["ok"], true);
  EXPECT_EQ(client().cached_cookie_token(), fresh);
}

TEST_F(SessionTest, TheDirectSessionIsPreferredAndTheCookieNeverRead) {
  view_->set_cookie("quorvane.session", platform_.issue_access_token(account_));
  client().set_direct_session(platform_.issue_access_token(account_), std::nullopt);
  EXPECT_EQ(probe()["ok"], true);
  // Both tokens would be accepted by the route, so the read count is what shows which one was
  // used.
  EXPECT_EQ(view_->cookie_reads.load(), 0);

  // An undecodable direct token hides the cookie's claims too.
  client().refresh_jwt_from_cookie();
  EXPECT_EQ(client().decode_session()->role, "photographer");
  // The cookie read above still has valid claims; falling back to them would show a role that the
  // requests, sent with the direct token, do not have.
  client().set_direct_session("not-a-jwt", std::nullopt);
  EXPECT_FALSE(client().decode_session());
}

TEST_F(SessionTest, TheSiteRefreshCookieIsAdoptedTrimmed) {
  const auto refresh = platform_.issue_refresh_token(account_);
  view_->set_cookie("quorvane.refresh", "  " + refresh + "\t");
  client().adopt_cookie_refresh();
  EXPECT_EQ(client().direct_refresh_token(), refresh);
  // The trimmed token must reach the keychain as well as memory, or it would be lost at the next
  // start.
  EXPECT_EQ(tc_.secrets->load(), refresh);
  // Only a refresh token is held at this point, so this has to trade it for an access token.
  client().ensure_direct_session();
  EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), 1u);
  EXPECT_EQ(platform_.requests("POST", "/auth/attendee/refresh")[0].json()["refresh_token"], refresh);
  EXPECT_EQ(probe()["ok"], true);

  // A held refresh token is never replaced by the cookie.
  auto other = test::make_client(platform_);
  other.client->set_content_webview(view_);
  // The view still offers the site's refresh cookie, so adoption has something it could wrongly
  // take.
  other.client->set_direct_session("a", std::string("held"));
  other.client->adopt_cookie_refresh();
  EXPECT_EQ(other.client->direct_refresh_token(), "held");
  EXPECT_EQ(other.secrets->load(), "held");
}

TEST_F(SessionTest, AStoredRefreshTokenRevivesTheSessionWithOneRefresh) {
  auto secrets = std::make_shared<keychain::MemoryStore>();
  secrets->save(platform_.issue_refresh_token(account_));
  // Sharing the store with a new client stands for a restart: nothing else carries over.
  auto restarted = test::make_client(platform_, test::fast_timings(), secrets);
  EXPECT_TRUE(restarted.client->direct_refresh_token());
  EXPECT_FALSE(restarted.client->direct_access_token()) << "dormant until the session check";

  restarted.client->ensure_direct_session();
  // The second call finds the access token from the first and must not spend another refresh.
  restarted.client->ensure_direct_session();
  EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), 1u);
  EXPECT_EQ(restarted.client->decode_session()->user_id, account_.user_id);
  EXPECT_EQ(secrets->load(), restarted.client->direct_refresh_token()) << "the rotated token is stored";

  // A blank stored secret counts as none, and a blank refresh answer keeps the old token.
  auto blank = std::make_shared<keychain::MemoryStore>();
  blank->save("  ");
  EXPECT_FALSE(test::make_client(platform_, test::fast_timings(), blank).client->direct_refresh_token());
  const auto held = *restarted.client->direct_refresh_token();
  platform_.script("POST", "/auth/attendee/refresh", {Answer::json(200, {{"access_token", "new"}, {"refresh_token", " "}})});
  // "new" is no JWT, yet it is returned: a refresh takes the access token as it comes, without
  // decoding it.
  EXPECT_EQ(restarted.client->try_refresh_direct(std::nullopt), "new");
  EXPECT_EQ(restarted.client->direct_refresh_token(), held);
  EXPECT_EQ(secrets->load(), held);
}

// A keychain that answers only when told to, as the Secret Service does while its daemon starts.
class SlowStore : public keychain::MemoryStore {
 public:
  // Must stay above gate_, whose initializer takes its future from this promise; members are
  // initialized in declaration order.
  std::promise<void> answer;
  std::optional<std::string> load() override {
    gate_.wait();
    return MemoryStore::load();
  }

 private:
  // A promise gives out its future only once; sharing it lets load() wait repeatedly, and once
  // answered the gate stays open.
  std::shared_future<void> gate_ = answer.get_future().share();
};

TEST_F(SessionTest, TheStoredTokenIsReadInTheBackgroundAndNeverOverwritesANewSignIn) {
  auto store = std::make_shared<SlowStore>();
  // Only load() is gated, so saving does not block here.
  store->save("stored");
  ApiOptions options;
  options.base_url = platform_.base_url();
  options.secrets = store;
  options.timings = test::fast_timings();
  // Built on another thread so that a constructor stuck on the keychain shows up as a timeout
  // instead of hanging the test.
  auto made = std::async(std::launch::async, [&] { return std::make_unique<ApiClient>(options); });
  if (made.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // The gate must open before leaving: the future's destructor waits for its thread, which would
    // otherwise block forever.
    store->answer.set_value();
    FAIL() << "the client waited for the keychain";
  }
  const auto owned = made.get();
  ApiClient& client = *owned;

  // A sign-in made while the keychain has not answered waits for it, then wins.
  auto sign_in = std::async(std::launch::async, [&] { client.set_direct_session("access", "fresh"); });
  // A failure here does not end the test, so the gate below is still opened and the waiting thread
  // can finish.
  EXPECT_EQ(sign_in.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  store->answer.set_value();
  sign_in.get();
  EXPECT_EQ(client.direct_refresh_token(), "fresh");
  // The qualified call reads what was saved directly, past the gated override.
  EXPECT_EQ(store->MemoryStore::load(), "fresh");
}

TEST_F(SessionTest, RevocationIsBoundedAndSilentWithoutAToken) {
  client().revoke_refresh();
  EXPECT_EQ(platform_.requests().size(), 0u);

  test::sign_in(platform_, client());
  // Copied before the revocation, to compare with what was sent and to ask the platform about it
  // afterwards.
  const auto refresh = *client().direct_refresh_token();
  client().revoke_refresh();
  // ASSERT, because the next line indexes the first request.
  ASSERT_EQ(platform_.count("POST", "/auth/logout"), 1u);
  EXPECT_EQ(platform_.requests("POST", "/auth/logout")[0].json()["refresh_token"], refresh);
  EXPECT_FALSE(platform_.refresh_token_valid(refresh));

  // A platform that does not answer holds sign-out for the revocation limit only.
  test::sign_in(platform_, client());
  platform_.script("POST", "/auth/logout", {Answer::empty(204).stall_answer(std::chrono::seconds(20))});
  auto done = std::async(std::launch::async, [&] { client().revoke_refresh(); });
  // The answer is held for 20 s, so being done within 10 s shows that the client gave up by
  // itself. If it did not, the future's destructor would still wait for the call to return.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace qv::api
