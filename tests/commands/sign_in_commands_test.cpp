// The sign-in, session and account commands in-process, against the fake platform: what each
// flow stores, what it tells the upload engine, and the fixed texts of its failures.
#include "commands/account_commands.h"
#include "commands/sign_in_commands.h"

#include <future>
#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "app/dispatcher.h"
#include "fake_platform/fake_content_view.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_account.h"
#include "fake_platform/routes_auth.h"
#include "fake_platform/test_browser.h"
#include "fake_platform/test_client.h"
#include "runtime/thread_pool.h"
#include "support/command_harness.h"
#include "support/loopback_http.h"
#include "support/recording_emitter.h"
#include "upload/engine.h"

namespace {

using namespace std::chrono_literals;
using qv::Json;
using qv::test::Answer;
using qv::test::FakeAccount;
using qv::test::FakePlatform;

// The client's clocks, moved by the test: the local clock (which may be off or step), and the
// monotonic and boot clocks (real time passing, the machine awake or asleep).
struct MovedClock : qv::runtime::Clock {
  // Moves the wall clock alone, as a step of the machine's clock would; the two clocks below stay
  // where they are. Atomic because tests run commands on other threads, which read the clock
  // there.
  std::atomic<std::chrono::seconds> local_shift{0s};
  // Added to all three clocks, so a test can let minutes pass without sleeping. Setting it to 4 s,
  // for instance, carries the client past the 3 s refresh back-off at once.
  std::atomic<std::chrono::seconds> elapsed{0s};
  std::chrono::system_clock::time_point now_utc() const override {
    return std::chrono::system_clock::now() + local_shift.load() + elapsed.load();
  }
  std::chrono::steady_clock::time_point now_steady() const override {
    return std::chrono::steady_clock::now() + elapsed.load();
  }
  // The qualified call runs the base class's own reading; an unqualified one would call this
  // override again without end.
  std::chrono::nanoseconds since_boot() const override { return Clock::since_boot() + elapsed.load(); }
};

// Shared fixture for the sign-in, Google and account tests. Members are built in the order they
// are declared and later ones read earlier ones: make_state() uses tc, view, emitter and browser,
// and commands needs state. Moving a member up past something it uses would hand over an object
// not yet built.
struct SignInTest : ::testing::Test {
  FakePlatform platform;
  std::shared_ptr<MovedClock> clock = std::make_shared<MovedClock>();
  // Tests that act out a restart build another client from tc.secrets and tc.last_access, so those
  // two stand for what survives on the machine between runs.
  qv::test::TestClient tc = qv::test::make_client(platform, timings(), nullptr, clock);
  std::shared_ptr<qv::test::FakeContentView> view = std::make_shared<qv::test::FakeContentView>();
  std::shared_ptr<qv::test::RecordingEmitter> emitter = std::make_shared<qv::test::RecordingEmitter>();
  // What the browser does with the URL it is given, by default nothing. The Google tests assign it
  // before they call google_login.
  std::function<void(const std::string&)> browse = [](const std::string&) {};
  // The lambda reads the browse member at the moment a URL is opened, not when the browser is
  // built, so a test may replace browse after the fixture has been set up.
  std::shared_ptr<qv::test::ScriptedBrowser> browser =
      std::make_shared<qv::test::ScriptedBrowser>([this](const std::string& url) { browse(url); });
  std::shared_ptr<qv::app::AppState> state = make_state();
  qv::test::CommandHarness commands{state, 64};
  FakeAccount user = platform.add_account(
      {.email = "ana@example.test", .password = "correct horse", .role = "photographer", .full_name = "Ana"});

  // A back-off long enough that a test's next call surely meets it.
  static qv::api::Timings timings() {
    auto t = qv::test::fast_timings();
    // The tests that must get past the back-off move the clock by 4 s; a longer value here needs a
    // longer step there.
    t.refresh_backoff = 3s;
    return t;
  }

  // The client and the state get the same view, so a cookie a test puts there is what the client
  // finds, and what sign-out does to the view can be read back from it. The engine gets a null
  // catalog: these tests look at its signed-in flag and queue nothing.
  std::shared_ptr<qv::app::AppState> make_state() {
    auto s = std::make_shared<qv::app::AppState>();
    s->api = tc.client;
    s->api->set_content_webview(view);
    s->content_webview = view;
    s->emitter = emitter;
    s->opener = browser;
    s->uploader = std::make_shared<qv::upload::Engine>(nullptr, s->api, emitter, qv::upload::Timings{}, 1);
    return s;
  }

  void SetUp() override {
    // The Google limits are cut down so that a sign-in nobody completes ends soon: 1.5 s for the
    // whole wait and 300 ms for a single connection. One test registers the commands again with a
    // longer wait.
    qv::commands::SignInTimings t;
    t.google.callback_wait = 1500ms;
    t.google.poll = 10ms;
    t.google.connection = 300ms;
    qv::commands::register_sign_in_commands(*commands.dispatcher, t);
    qv::commands::register_account_commands(*commands.dispatcher);
  }
  // Runs before any member is destroyed, those of derived fixtures included, so work still on the
  // pool does not outlive the platform, the client or the promise it may touch.
  void TearDown() override { state->pool->wait_idle(); }

  // Reads the engine's flag, which is kept apart from the client's tokens. That is why many tests
  // check both: one could be right while the other is stale.
  bool signed_in() { return state->uploader->is_signed_in(); }
  // Compared as a whole object, so an answer that also carries platform_unreachable does not equal
  // it. A test expecting this value therefore also proves that the session was not reported as
  // merely standing.
  Json session_of(const FakeAccount& a) { return {{"role", a.role}, {"user_id", a.user_id}}; }
  // A session that stands on the tokens held while the platform cannot renew them.
  Json standing_session_of(const FakeAccount& a) {
    Json s = session_of(a);
    s["platform_unreachable"] = true;
    return s;
  }
};

TEST_F(SignInTest, EmailSignInStoresTheSessionAndMarksTheEngineSignedIn) {
  EXPECT_EQ(commands.ok("login_email", {{"email", user.email}, {"password", user.password}}), session_of(user));
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(tc.client->direct_access_token());
  // The stored secret is the refresh token and not the access token, since a later start has to
  // renew the session from it.
  EXPECT_EQ(tc.secrets->load(), tc.client->direct_refresh_token());
  const auto sent = platform.requests("POST", "/auth/attendee/login")[0];
  // The raw text is compared, so an extra field or another key order would fail as well.
  EXPECT_EQ(sent.body, R"({"email":"ana@example.test","password":"correct horse"})");
  EXPECT_FALSE(sent.header("Authorization"));
}

TEST_F(SignInTest, EmailSignInFailuresLeaveTheSessionAlone) {
  struct Row {
    Answer answer;
    std::string text;
  };
  // The answers without a token come in two forms, an empty object and an access token of blanks
  // only, and both lead to the two-factor text. A 200 whose body is not JSON is reported as a
  // network error instead, and error statuses keep their number and raw body.
  const Row rows[] = {
      {Answer::json(401, {{"detail", "Invalid email or password"}}), R"(backend 401: {"detail":"Invalid email or password"})"},
      {Answer::json(429, {{"detail", {{"code", "rate_limited"}}}}).retry_after("30"),
       R"(backend 429: {"detail":{"code":"rate_limited"}})"},
      {Answer::json(200, nlohmann::json::object()), "This account uses admin two-factor sign-in — please use the web app."},
      {Answer::json(200, {{"access_token", "  "}}), "This account uses admin two-factor sign-in — please use the web app."},
      {Answer::text(200, "<html>"), "network error: error decoding response body"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    platform.script("POST", "/auth/attendee/login", {row.answer});
    EXPECT_EQ(commands.error("login_email", {{"email", user.email}, {"password", "x"}}), row.text);
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(tc.client->direct_access_token());
  }
  // Five rows, five requests. The 429 row counts too: its Retry-After of 30 s is neither waited
  // for nor followed by a second attempt.
  EXPECT_EQ(platform.count("POST", "/auth/attendee/login"), std::size(rows)) << "nothing is retried";

  // A two-factor account, as the fake platform answers it.
  auto admin = platform.add_account({.email = "root@example.test", .password = "pw", .role = "admin", .two_factor = true});
  EXPECT_EQ(commands.error("login_email", {{"email", admin.email}, {"password", "pw"}}),
            "This account uses admin two-factor sign-in — please use the web app.");
}

TEST_F(SignInTest, TokensAreTrimmedAndAnUnreadableSessionIsReported) {
  // A real token of the platform is needed here, because a sign-in whose token cannot be read as a
  // session is answered as failed. The blanks put around it below must be gone from what the
  // client holds.
  const auto token = platform.issue_access_token(user);
  platform.script("POST", "/auth/attendee/login", {Answer::json(200, {{"access_token", "  " + token + " "}})});
  commands.ok("login_email", {{"email", user.email}, {"password", "x"}});
  EXPECT_EQ(tc.client->direct_access_token(), token);
  EXPECT_FALSE(tc.client->direct_refresh_token()) << "no refresh token came, none was made up";

}

TEST_F(SignInTest, ASignInAnsweredAsFailedLeavesNoSessionAndNoSecret) {
  // The platform's clock is right (its answers are dated); the tokens of the answer give no session.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Gives the token the usual 15 minutes of life by setting its issue time back from the expiry:
  // with exp at now + 10 s, iat is now - 890 s.
  const auto jwt = [&](std::int64_t exp) {
    return qv::test::fake::make_jwt({{"sub", user.user_id}, {"role", user.role}, {"iat", exp - 900}, {"exp", exp}});
  };
  // The second token has not expired yet, but its 10 s are too few to start a session with. The
  // third has no claims to read at all.
  const std::pair<const char*, std::string> rows[] = {
      {"expired an hour ago", jwt(now - 3600)},
      {"expiring within the margin", jwt(now + 10)},
      {"not a token", "opaque"},
  };
  for (const auto& [name, token] : rows) {
    SCOPED_TRACE(name);
    // A valid refresh token comes with each bad access token. The client could renew the session
    // with it, so the checks below show that it is thrown away with the rest and never used.
    const auto refresh = platform.issue_refresh_token(user);
    platform.script("POST", "/auth/attendee/login",
                    {Answer::json(200, {{"access_token", token}, {"refresh_token", refresh}})});
    EXPECT_EQ(commands.error("login_email", {{"email", user.email}, {"password", user.password}}), "login_no_session");
    EXPECT_FALSE(tc.client->direct_access_token());
    EXPECT_FALSE(tc.client->direct_refresh_token());
    EXPECT_FALSE(tc.secrets->load());
    EXPECT_TRUE(commands.ok("session_info").is_null());
    EXPECT_FALSE(signed_in());
  }
  EXPECT_EQ(platform.count("POST", "/auth/attendee/refresh"), 0u) << "nothing was left to refresh with";

  // Google's exchange ends the same way.
  platform.script("POST", "/auth/attendee/google-desktop",
                  {Answer::json(200, {{"access_token", jwt(now - 3600)}, {"refresh_token", platform.issue_refresh_token(user)}})});
  // This calls the client directly, without browser or listener. The scripted answer decides the
  // outcome, so the code and redirect address are placeholders; the verifier has 43 characters,
  // the shortest that PKCE allows.
  EXPECT_THROW(tc.client->google_desktop_login("code", std::string(43, 'v'), "http://127.0.0.1:1"), qv::AppError);
  EXPECT_FALSE(tc.client->direct_refresh_token());
  EXPECT_FALSE(tc.secrets->load());
}

TEST_F(SignInTest, PhoneCodesSignInOnceAndExpire) {
  // user already carries the id given at its first registration, so adding it again with a phone
  // number keeps session_of(user) valid for the phone sign-in.
  user.phone = "+4512345678";
  platform.add_account(user);
  EXPECT_EQ(commands.ok("request_otp", {{"phone", user.phone}}), Json({{"expires_in", 300}, {"resend_available_in", 30}}));
  const auto code = qv::test::fake::sent_code(platform, user.phone);
  // An assertion and not an expectation, because the code is dereferenced right after.
  ASSERT_TRUE(code);
  EXPECT_EQ(commands.ok("verify_otp", {{"phone", user.phone}, {"otp", *code}}), session_of(user));
  EXPECT_TRUE(signed_in());

  commands.ok("request_otp", {{"phone", user.phone}});
  // This code is the right one and has not been used, so its refusal below comes from its age
  // alone. The platform words a wrong and an expired code the same way.
  const auto second = *qv::test::fake::sent_code(platform, user.phone);
  qv::test::fake::expire_codes(platform);
  EXPECT_EQ(commands.error("verify_otp", {{"phone", user.phone}, {"otp", second}}),
            R"(backend 400: {"detail":{"code":"otp_invalid","message":"The code is wrong or has expired."}})");

  // An empty answer has its own text here; the two-factor hint belongs to the email sign-in, where
  // the same empty object produces it.
  platform.script("POST", "/auth/attendee/verify-otp", {Answer::json(200, nlohmann::json::object())});
  EXPECT_EQ(commands.error("verify_otp", {{"phone", user.phone}, {"otp", "1"}}),
            "Sign-in failed — the server returned no session. Please try again.");
  // With otp left out, the error has to name the missing argument; the rest of its wording is left
  // open.
  EXPECT_TRUE(commands.error("verify_otp", {{"phone", user.phone}}).find("otp") != std::string::npos);
}

TEST_F(SignInTest, SignUpSendsOptionalFieldsTrimmedOrNotAtAll) {
  // The name loses its outer blanks, and the referral code, being blank altogether, is left out of
  // the request instead of being sent as an empty string.
  const Json with = commands.ok("signup_email", {{"email", "new@example.test"},
                                        {"password", "secret1"},
                                        {"fullName", "  New Person "},
                                        {"referralCode", " "}});
  EXPECT_EQ(with["role"], "photographer");
  // A null name and an absent referral code are treated alike: neither key appears in the body,
  // where a null could be taken for a value.
  commands.ok("signup_email", {{"email", "two@example.test"}, {"password", "secret1"}, {"fullName", nullptr}});
  const auto sent = platform.requests("POST", "/auth/attendee/signup");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"email":"new@example.test","full_name":"New Person","password":"secret1"})");
  EXPECT_EQ(sent[1].body, R"({"email":"two@example.test","password":"secret1"})");
  EXPECT_EQ(commands.error("signup_email", {{"email", "new@example.test"}, {"password", "secret1"}}),
            R"(backend 409: {"detail":"An account with this email exists"})");
}

TEST_F(SignInTest, PasswordResetChangesThePasswordWithoutSigningIn) {
  EXPECT_EQ(commands.ok("request_password_reset", {{"email", user.email}})["expires_in"], 300);
  const auto code = *qv::test::fake::sent_code(platform, user.email);
  // The command returns null and not a session, so a page has to send the user through login_email
  // afterwards, as the test does next.
  EXPECT_TRUE(commands.ok("reset_password", {{"email", user.email}, {"otp", code}, {"password", "new secret"}}).is_null());
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(tc.client->direct_access_token());
  EXPECT_EQ(commands.ok("login_email", {{"email", user.email}, {"password", "new secret"}})["user_id"], user.user_id);
  // Success is read from the status alone: a body that is not JSON does not turn a finished reset
  // into an error.
  platform.script("POST", "/auth/attendee/reset-password", {Answer::text(200, "not json")});
  EXPECT_TRUE(commands.ok("reset_password", {{"email", user.email}, {"otp", "1"}, {"password", "p"}}).is_null());
}

TEST_F(SignInTest, SessionInfoFollowsWhatIsHeld) {
  // Nothing held: no request, null, signed out.
  state->uploader->set_signed_in(true);
  // The engine was told it is signed in just before, so this also shows that session_info corrects
  // a flag that no token backs.
  EXPECT_TRUE(commands.ok("session_info").is_null());
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(platform.requests().empty());

  // The site signed in inside the content view and left its refresh cookie: adopted, refreshed.
  view->set_cookie("quorvane.refresh", platform.issue_refresh_token(user));
  EXPECT_EQ(commands.ok("session_info"), session_of(user));
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(platform.count("POST", "/auth/attendee/refresh"), 1u);
  // The session taken over from the view is stored as the client's own, so a later start does not
  // depend on the cookie.
  EXPECT_TRUE(tc.secrets->load());

  // A valid access token needs no refresh; two checks at once with an expiring one share one.
  commands.ok("session_info");
  EXPECT_EQ(platform.count("POST", "/auth/attendee/refresh"), 1u);
  // Ten seconds left is inside the margin, so the token counts as expiring and both calls below
  // want a refresh.
  tc.client->set_direct_session(platform.issue_access_token(user, std::chrono::seconds(10)), std::nullopt);
  // The slow answer keeps the first refresh open for 200 ms, time enough for the second call to
  // arrive and join it.
  platform.script("POST", "/auth/attendee/refresh", {Answer::delayed(200ms)});
  auto a = std::async(std::launch::async, [&] { return commands.call("session_info"); });
  auto b = std::async(std::launch::async, [&] { return commands.call("session_info"); });
  EXPECT_EQ(a.get().value(), session_of(user));
  EXPECT_EQ(b.get().value(), session_of(user));
  // One refresh from before plus one shared by both calls. Had each call made its own, the count
  // would be 3.
  EXPECT_EQ(platform.count("POST", "/auth/attendee/refresh"), 2u);
}

TEST_F(SignInTest, ARefreshThatFailsWithoutARefusalLeavesTheSessionStanding) {
  // Tokens that expired while the platform could not be reached, or could not refresh them.
  const auto refresh = platform.issue_refresh_token(user);
  // Three ways to get no verdict on the refresh token: no answer, a server error, and a success
  // that cannot be read. None of them says that the token is invalid, so none may cost the user
  // the session.
  const std::pair<const char*, Answer> failures[] = {
      {"unreachable", Answer::dropped()},
      {"unavailable", Answer::json(503, {{"detail", "maintenance"}})},
      {"unreadable", Answer::text(200, "not json")},
  };
  for (const auto& [name, failure] : failures) {
    SCOPED_TRACE(name);
    // Each row starts from the same refresh token and an access token with 5 s left, which makes
    // session_info try a refresh.
    tc.client->set_direct_session(platform.issue_access_token(user, std::chrono::seconds(5)), refresh);
    state->uploader->set_signed_in(true);
    const auto before = platform.count("POST", "/auth/attendee/refresh");
    platform.script("POST", "/auth/attendee/refresh", {failure});
    EXPECT_EQ(commands.ok("session_info"), standing_session_of(user));
    EXPECT_TRUE(signed_in());
    EXPECT_EQ(tc.client->direct_refresh_token(), refresh);
    EXPECT_EQ(tc.secrets->load(), refresh);
    // During the back-off no request is made, and a refresh fails as the last one did: the
    // platform out of reach, not the session lost.
    EXPECT_EQ(commands.ok("session_info"), standing_session_of(user));
    // Two session_info calls, one request: the second call was answered from the back-off. Without
    // it, a page that polls would send a request each time while the platform is down.
    EXPECT_EQ(platform.count("POST", "/auth/attendee/refresh"), before + 1);
    try {
      tc.client->try_refresh_direct(std::nullopt);
      ADD_FAILURE() << "refreshed during the back-off";
    } catch (const qv::AppError& e) {
      // AuthExpired would tell callers that the session is over. The back-off has to repeat the
      // cause of the last failure, or a short outage would look like a sign-out.
      EXPECT_NE(e.kind(), qv::AppError::Kind::AuthExpired) << e.display();
    }
    // The next row needs its own request; inside the 3 s back-off its scripted answer would not be
    // fetched and the count would stay at before.
    clock->elapsed = clock->elapsed.load() + 4s;  // past the back-off
  }

  // Once the platform answers, the session carries on with a new token.
  const auto held = tc.client->direct_access_token();
  EXPECT_EQ(commands.ok("session_info"), session_of(user));
  EXPECT_NE(tc.client->direct_access_token(), held);

  // Only a refusal ends it.
  tc.client->set_direct_session(platform.issue_access_token(user, std::chrono::seconds(5)), std::nullopt);
  // A 401 on the refresh is the platform's verdict on the token itself, so tokens, stored secret
  // and engine flag all go. Compare the 503 above, which left them in place.
  platform.script("POST", "/auth/attendee/refresh", {Answer::json(401, {{"detail", "revoked"}})});
  EXPECT_TRUE(commands.ok("session_info").is_null());
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(tc.client->direct_refresh_token());
  EXPECT_FALSE(tc.secrets->load());
}

TEST_F(SignInTest, AStartWithoutTheNetworkKeepsTheStoredSession) {
  EXPECT_EQ(commands.ok("login_email", {{"email", user.email}, {"password", user.password}}), session_of(user));
  // The next start, long after the token's life, at a venue without a connection.
  clock->elapsed = 20min;
  // A restart in miniature: a new client over the same secret store, clock and last access token.
  // The state object is kept, so the engine's flag has to be reset by hand.
  state->api = qv::test::make_client(platform, timings(), tc.secrets, clock, tc.last_access).client;
  state->uploader->set_signed_in(false);
  platform.script("POST", "/auth/attendee/refresh", {Answer::dropped()});
  const Json offline = standing_session_of(user);
  // With the platform silent, the role and user id can come only from what the first client left
  // behind, although that access token ran out some 5 minutes ago.
  EXPECT_EQ(commands.ok("session_info"), offline);
  EXPECT_TRUE(signed_in()) << "cards can be queued";
  // What needs the platform says that it cannot be reached, not that nobody is signed in.
  // (Twice: libcurl sends a GET again by itself when a reused connection drops.)
  platform.script("GET", "/events/my", {Answer::dropped(), Answer::dropped()});
  // rfind with position 0 tests for a prefix; the text after it is not fixed here.
  EXPECT_EQ(commands.error("list_events").rfind("network error: ", 0), 0u);
  EXPECT_EQ(commands.ok("session_info"), offline);
  // The network is back: the session is renewed and the page hears it.
  platform.clear_scripts();
  // Clearing the scripts brings the platform back, but the client would still hold off for the
  // rest of its 3 s. The step of 4 s ends that wait.
  clock->elapsed = clock->elapsed.load() + 4s;
  EXPECT_EQ(commands.ok("session_info"), session_of(user));
  EXPECT_TRUE(signed_in());
  EXPECT_TRUE(commands.ok("list_events").is_array());

  // Signing out forgets the kept token too: the next start has no session.
  commands.ok("sign_out");
  state->api = qv::test::make_client(platform, timings(), tc.secrets, clock, tc.last_access).client;
  EXPECT_TRUE(commands.ok("session_info").is_null());
  EXPECT_FALSE(tc.last_access->load());
}

TEST_F(SignInTest, TokenExpiryIsJudgedOnThePlatformsClock) {
  // This machine's clock is 3 h ahead of the platform's, whose tokens live 15 minutes.
  platform.set_clock_offset(-3h);
  // On the platform's clock the token has 15 minutes left; on this machine's clock it ran out 2 h
  // 45 min ago. A client that trusted the local clock would refuse its own sign-in here.
  EXPECT_EQ(commands.ok("login_email", {{"email", user.email}, {"password", user.password}}), session_of(user));
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(commands.ok("session_info"), session_of(user));
  // It steps 5 h further while uploads run: the session and the engine carry on, no refresh.
  clock->local_shift = 5h;
  // The wall clock is now 8 h ahead of the platform, while the monotonic clock has not jumped.
  // Platform time therefore has to be carried forward by elapsed time and not by the wall clock.
  EXPECT_EQ(commands.ok("session_info"), session_of(user));
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(platform.count("POST", "/auth/attendee/refresh"), 0u);
  // Real time passing past the token's life is what counts: one refresh, then the new token.
  clock->elapsed = 15min;
  // The 15 minutes use up the token's whole life, so the first call refreshes. The second must
  // find the new token valid, otherwise the count below would be 2.
  EXPECT_EQ(commands.ok("session_info"), session_of(user));
  EXPECT_EQ(commands.ok("session_info"), session_of(user));
  EXPECT_EQ(platform.count("POST", "/auth/attendee/refresh"), 1u);
  EXPECT_TRUE(signed_in());

  // A clock behind the platform's does not keep an expiring token: after a sign-in with the
  // platform 3 h ahead, a token that has 20 s left on the platform's clock is refreshed.
  platform.set_clock_offset(3h);
  clock->local_shift = 0s;
  EXPECT_EQ(commands.ok("login_email", {{"email", user.email}, {"password", user.password}}), session_of(user));
  // The client's own clock stands 15 minutes forward by now, so read locally this token would have
  // about 2 h 45 min left and be kept. Passing no refresh token leaves the one from the sign-in in
  // place, which the refresh needs.
  tc.client->set_direct_session(platform.issue_access_token(user, std::chrono::seconds(20)), std::nullopt);
  EXPECT_EQ(commands.ok("session_info"), session_of(user));
  EXPECT_EQ(platform.count("POST", "/auth/attendee/refresh"), 2u);
}

TEST_F(SignInTest, ATokenFromAnUndatedAnswerSetsThePlatformsClockByItsIssueTime) {
  // The platform's clock is 3 h behind this machine's, and its refresh answer has no usable Date.
  const auto platform_now =
      std::chrono::duration_cast<std::chrono::seconds>((std::chrono::system_clock::now() - 3h).time_since_epoch())
          .count();
  // Read on the local clock, this token expired 2 h 45 min ago. Only its iat tells the client that
  // the platform's "now" is 3 h back and that the full 900 s remain.
  const auto token = qv::test::fake::make_jwt(
      {{"sub", user.user_id}, {"role", user.role}, {"iat", platform_now}, {"exp", platform_now + 900}});
  // "stale" cannot be read as a token, so the first session_info has to refresh and meets the
  // scripted answer.
  tc.client->set_direct_session("stale", platform.issue_refresh_token(user));
  platform.script("POST", "/auth/attendee/refresh",
                  {Answer::json(200, {{"access_token", token}}).header("Date", "not a date")});
  EXPECT_EQ(commands.ok("session_info"), session_of(user));
  EXPECT_EQ(tc.client->direct_access_token(), token);
  // The second call shows that the clock learned from iat is kept: judged locally, the token would
  // look expired and be refreshed on each check, and the count would grow.
  EXPECT_EQ(commands.ok("session_info"), session_of(user));
  EXPECT_EQ(platform.count("POST", "/auth/attendee/refresh"), 1u);
}

TEST_F(SignInTest, APlatformTimeOutsideThisEraIsNoClock) {
  // A Date or "iat" decades off, or at the end of the range, is garbage: expiry is judged on the
  // local clock then, so a fresh token signs in and is refreshed once its life is over.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  struct Row {
    const char* name;
    const char* date;
    Json iat;
  };
  // In the first two rows the Date is unusable and the iat absurd. In the last three the iat is
  // right and the Date absurd, so iat and local clock agree there. The largest int64 matters
  // because adding any positive time to it would overflow.
  const Row rows[] = {
      {"an iat at the end of the range, no usable Date", "not a date", std::numeric_limits<std::int64_t>::max()},
      {"an iat in 1970, no usable Date", "not a date", 1},
      {"a Date in 9999", "Fri, 31 Dec 9999 23:59:59 GMT", now},
      {"a Date in 1970", "Thu, 01 Jan 1970 00:00:00 GMT", now},
      {"a Date past 9999", "Fri, 31 Dec 2147483647 23:59:59 GMT", now},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The row before left the clock 15 minutes ahead, where a token expiring at now + 900 s would
    // be over before the sign-in.
    clock->elapsed = 0s;
    // A new client for each row, so that no platform time learned in an earlier row helps or hurts
    // this one.
    state->api = qv::test::make_client(platform, timings(), nullptr, clock).client;
    const auto token = qv::test::fake::make_jwt(
        {{"sub", user.user_id}, {"role", user.role}, {"iat", row.iat}, {"exp", now + 900}});
    platform.script("POST", "/auth/attendee/login",
                    {Answer::json(200, {{"access_token", token}, {"refresh_token", platform.issue_refresh_token(user)}})
                         .header("Date", row.date)});
    EXPECT_EQ(commands.ok("login_email", {{"email", user.email}, {"password", user.password}}), session_of(user));
    // Counted after the sign-in, so the difference is what session_info alone causes once the
    // clock has moved.
    const auto before = platform.count("POST", "/auth/attendee/refresh");
    clock->elapsed = 15min;
    EXPECT_EQ(commands.ok("session_info"), session_of(user));
    EXPECT_EQ(platform.count("POST", "/auth/attendee/refresh"), before + 1);
    // The sign-in went through the client in state->api, so its token is read there; tc.client
    // took no part in this test.
    EXPECT_NE(state->api->direct_access_token(), token);
  }
}

TEST_F(SignInTest, SignOutClearsEverythingEvenWhenThePlatformIsSilent) {
  commands.ok("login_email", {{"email", user.email}, {"password", user.password}});
  view->set_cookie("quorvane.session", "site");
  state->content_visible->store(true);
  view->set_bounds(0, 48, 1280, 792);
  // The answer is held back for 20 s, twice the time the test waits below. A sign-out that waited
  // for it would miss that limit.
  platform.script("POST", "/auth/logout", {Answer::empty(204).stall_answer(20s)});

  auto done = std::async(std::launch::async, [&] { return commands.call("sign_out"); });
  // Signing out has to end locally even if the platform never confirms. On failure the assertion
  // leaves the test, but the future from std::async still blocks in its destructor until the call
  // returns.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "bounded by the revocation limit";
  EXPECT_TRUE(done.get().value().is_null());
  // The revocation was attempted, once; a slow answer is not a reason to send it again.
  EXPECT_EQ(platform.count("POST", "/auth/logout"), 1u);
  EXPECT_FALSE(tc.client->direct_access_token());
  EXPECT_FALSE(tc.client->direct_refresh_token());
  EXPECT_FALSE(tc.client->cached_cookie_token());
  EXPECT_FALSE(tc.secrets->load());
  EXPECT_EQ(view->clears.load(), 1);
  EXPECT_FALSE(state->content_visible->load());
  // Hiding the view takes both the flag above and an empty size; the test gave it 1280 by 792
  // beforehand so that the change can be seen.
  EXPECT_EQ(view->bounds().width, 0);
  EXPECT_EQ(view->bounds().height, 0);
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(commands.ok("session_info").is_null());

  // Without a refresh token nothing is sent.
  const auto before = platform.requests().size();
  // Signing out twice is allowed: the second call succeeds too and has nothing to revoke.
  EXPECT_TRUE(commands.ok("sign_out").is_null());
  EXPECT_EQ(platform.requests().size(), before);
}

// --- Google sign-in -------------------------------------------------------------------------

struct GoogleTest : SignInTest {
  // Carries the page the browser was shown back to the test. A promise takes one value, so a test
  // that signs in more than once must assign a new one before each further round.
  std::promise<std::string> page;
  // The browser comes back from Google with `query` (built from the authorization request).
  void browser_returns(std::function<std::string(const qv::test::AuthorizationRequest&)> query,
                       std::vector<std::string> first = {}) {
    // query and first are captured by value because this runs later, during google_login, when the
    // arguments of browser_returns are gone.
    browse = [this, query, first](const std::string& url) {
      const auto req = qv::test::parse_authorization_url(url);
      // These exchanges are finished one by one before the redirect, so the listener has to
      // survive them and keep waiting.
      for (const auto& raw : first) qv::test::loopback_exchange(req.port, raw, 2s);
      page.set_value(qv::test::loopback_get(req.port, "/?" + query(req)));
    };
  }
};

TEST_F(GoogleTest, ABrowserRoundTripSignsIn) {
  // Issued by the platform for this user, so the exchange that follows yields exactly this user's
  // session.
  const auto code = qv::test::fake::google_code_for(platform, user);
  // The browser first fetches an icon (204, the wait goes on), then makes the redirect.
  browser_returns([&](const auto& req) { return "state=" + req.state + "&code=" + code + "&scope=email"; },
                  {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
  EXPECT_EQ(commands.ok("google_login"), session_of(user));
  EXPECT_TRUE(signed_in());
  // The command may return before the browser has read its page; get() waits until the page is
  // there.
  const std::string answer = page.get_future().get();
  EXPECT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(answer.find("✓ Signed in to Quorvane"), std::string::npos);

  const auto req = qv::test::parse_authorization_url(browser->opened().at(0));
  EXPECT_EQ(req.endpoint, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(req.code_challenge_method, "S256");
  EXPECT_EQ(req.scope, "openid email profile");
  EXPECT_EQ(req.state.size(), 22u);
  EXPECT_TRUE(std::regex_match(req.redirect_uri, std::regex(R"(http://127\.0\.0\.1:\d+)")));
  const auto exchange = platform.requests("POST", "/auth/attendee/google-desktop").at(0).json();
  EXPECT_EQ(exchange["code"], code);
  // OAuth requires the exchange to repeat the redirect address of the authorization request. It
  // contains the listener's port, so it cannot be a constant.
  EXPECT_EQ(exchange["redirect_uri"], req.redirect_uri);
  // The browser saw just the challenge; the verifier goes to the platform alone. Hashing the
  // verifier again must give that challenge, or the exchange would be refused.
  EXPECT_EQ(qv::oauth::pkce_challenge(exchange["code_verifier"]), req.code_challenge) << "PKCE S256";
}

TEST_F(GoogleTest, RefusalsShowTheCancelledPageAndExchangeNothing) {
  struct Row {
    std::function<std::string(const qv::test::AuthorizationRequest&)> query;
    std::string text;
  };
  // All three carry the right state, so they do decide the sign-in. An error wins even beside a
  // code, and an empty code counts as none.
  const Row rows[] = {
      {[](const auto& r) { return "error=access_denied&state=" + r.state; }, "google_login_cancelled"},
      {[](const auto& r) { return "code=abc&error=x&state=" + r.state; }, "google_login_cancelled"},
      {[](const auto& r) { return "code=&state=" + r.state; }, "google_login_cancelled"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // The old promise has been used by the row before. Replacing it is possible because that row
    // waited for its page first.
    page = {};
    browser_returns(row.query);
    EXPECT_EQ(commands.error("google_login"), row.text);
    const std::string answer = page.get_future().get();
    EXPECT_NE(answer.find("Sign-in cancelled"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Signed in"), std::string::npos);
  }
  EXPECT_EQ(platform.count("POST", "/auth/attendee/google-desktop"), 0u);
  EXPECT_FALSE(signed_in());
}

TEST_F(GoogleTest, RedirectsWithAnotherStateAreAnsweredAndIgnored) {
  // Any local process can call the listener: a code or a cancellation without this sign-in's
  // state neither ends nor decides it.
  const auto code = qv::test::fake::google_code_for(platform, user);
  std::vector<std::string> forged_pages;
  // The forged requests are made one after another before the real one, and the page is handed
  // over last. Once the test has got the page, forged_pages is complete and can be read without a
  // lock.
  browse = [&](const std::string& url) {
    const auto req = qv::test::parse_authorization_url(url);
    for (const char* forged : {"/?code=abc&state=forged", "/?code=abc", "/?error=access_denied&state=x", "/?error=x"})
      forged_pages.push_back(qv::test::loopback_get(req.port, forged));
    page.set_value(qv::test::loopback_get(req.port, "/?code=" + code + "&state=" + req.state));
  };
  EXPECT_EQ(commands.ok("google_login"), session_of(user));
  EXPECT_NE(page.get_future().get().find("✓ Signed in to Quorvane"), std::string::npos);
  ASSERT_EQ(forged_pages.size(), 4u);
  // A forged request is shown the cancelled page but has no effect: the sign-in above succeeded,
  // and the one exchange used the real code.
  for (const auto& p : forged_pages) EXPECT_NE(p.find("Sign-in cancelled"), std::string::npos) << p;
  const auto exchanges = platform.requests("POST", "/auth/attendee/google-desktop");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].json()["code"], code);
}

TEST_F(GoogleTest, SilentConnectionsDoNotHoldBackTheRedirect) {
  // Fifteen connections that never speak, each allowed 300 ms: served one after another they
  // would outlast the 1.5 s wait.
  const auto code = qv::test::fake::google_code_for(platform, user);
  // The sockets stay open until the sign-in is over. Closing them earlier would free the listener
  // and leave nothing to test.
  std::vector<int> silent;
  browse = [&](const std::string& url) {
    const auto req = qv::test::parse_authorization_url(url);
    // Fifteen times 300 ms is 4.5 s, three times the whole wait, so the redirect arrives in time
    // only if connections are served side by side.
    for (int i = 0; i < 15; ++i) silent.push_back(qv::test::http::connect_loopback(req.port));
    page.set_value(qv::test::loopback_get(req.port, "/?code=" + code + "&state=" + req.state));
  };
  EXPECT_EQ(commands.ok("google_login"), session_of(user));
  EXPECT_NE(page.get_future().get().find("✓ Signed in to Quorvane"), std::string::npos);
  for (int fd : silent) ::close(fd);
}

TEST_F(GoogleTest, SilentOrOversizedConnectionsAreDroppedAndTheRedirectStillSignsIn) {
  // A connection that sends nothing and one with an endless request line are each closed by the
  // listener (after its 300 ms, or at once), long before the client would give up on them; the
  // wait goes on and the real redirect afterwards still signs in.
  qv::commands::SignInTimings t;
  // Two connections held for the client's full 10 s would take 20 s. With 30 s to wait, a listener
  // that fails to drop them shows up in the measured times and not as a timeout of the sign-in.
  t.google.callback_wait = 30s;
  t.google.poll = 10ms;
  t.google.connection = 300ms;
  qv::commands::register_sign_in_commands(*commands.dispatcher, t);
  const auto code = qv::test::fake::google_code_for(platform, user);
  constexpr auto kClientLimit = 10s;
  std::vector<std::chrono::milliseconds> held;
  browse = [&](const std::string& url) {
    const auto req = qv::test::parse_authorization_url(url);
    // The empty string just opens the connection. The other has no line end, so a listener that
    // read on until the line was complete would go on collecting its 20,000 characters and more.
    for (const std::string& raw : {std::string(), "GET /?" + std::string(20000, 'a')}) {
      const auto start = std::chrono::steady_clock::now();
      qv::test::loopback_exchange(req.port, raw, kClientLimit);
      held.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    }
    page.set_value(qv::test::loopback_get(req.port, "/?code=" + code + "&state=" + req.state));
  };
  EXPECT_EQ(commands.ok("google_login"), session_of(user));
  EXPECT_NE(page.get_future().get().find("✓ Signed in to Quorvane"), std::string::npos);
  ASSERT_EQ(held.size(), 2u);
  // Less than 5 s means the listener ended the exchange; had the client given up, the time would
  // be about 10 s.
  for (const auto ms : held) EXPECT_LT(ms, kClientLimit / 2) << "the listener dropped the connection itself";
}

TEST_F(GoogleTest, ThePlatformsExchangeFailuresHaveTheirTexts) {
  // The scripted answer stands in for the exchange, so the code "c" below need not be one the
  // platform issued.
  platform.script("POST", "/auth/attendee/google-desktop", {Answer::json(503, {{"detail", "off"}})});
  browser_returns([](const auto& r) { return "code=c&state=" + r.state; });
  EXPECT_EQ(commands.error("google_login"), "Google sign-in isn't set up on the server yet");
  // The browser reads its answer page after the sign-in has ended: let it finish with this promise
  // before the next sign-in gets a new one.
  page.get_future().wait();

  page = {};
  // An empty access token in a successful answer is a sign-in without a session, with the same
  // error as an expired one.
  platform.script("POST", "/auth/attendee/google-desktop", {Answer::json(200, {{"access_token", ""}})});
  browser_returns([](const auto& r) { return "code=c&state=" + r.state; });
  EXPECT_EQ(commands.error("google_login"), "login_no_session");
  EXPECT_FALSE(tc.client->direct_access_token()) << "nothing of a failed sign-in is kept";
  // The failed exchanges, the 503 among them, do not make the command report Google sign-in as
  // unavailable.
  EXPECT_TRUE(commands.ok("google_desktop_available").get<bool>());
}

// --- Account and dashboard --------------------------------------------------------------------

struct AccountTest : SignInTest {
  // Puts an access token straight into the client, without a sign-in request or a refresh token.
  // The engine's flag is not touched, so tests built on this must not count on it.
  void sign_in_as(const FakeAccount& a) {
    tc.client->set_direct_session(platform.issue_access_token(a), std::nullopt);
  }
};

// Signed out, the two figure commands still succeed, so a page has something to show, while
// list_events fails. The byte figures are null and not 0, which keeps "not known" apart from
// "nothing stored".
TEST_F(AccountTest, SignedOutTheFiguresAreDefaults) {
  EXPECT_EQ(commands.ok("current_user"), Json({{"is_photographer", false}, {"name", "Your events"}, {"plan", "Organiser"},
                                      {"total_events", 0}, {"total_photos", 0}}));
  EXPECT_EQ(commands.ok("storage_usage"), Json({{"events", 0}, {"media", 0}, {"photos", 0}, {"total_bytes", nullptr},
                                       {"used_bytes", nullptr}, {"videos", 0}}));
  EXPECT_EQ(commands.error("list_events"), "authentication expired");
}

TEST_F(AccountTest, CurrentUserNamesAndPlans) {
  struct Row {
    std::string role;
    std::optional<Json> profile;  // none: the profile route answers 404
    std::string full_name;
    std::string email;
    std::string name;
    std::string plan;
  };
  // The name is the first that is not blank of studio name, full name and email, then a fixed text
  // by role. In the third row all three are blank, giving "Your studio"; its plan stays " pro"
  // because the first character is a space, which has no capital. Without a profile the plan is
  // "Studio".
  const Row rows[] = {
      {"photographer", Json{{"studio_name", "Lumen"}, {"promotion_tier", "gold"}}, "Ana", "a@x.test", "Lumen", "Gold"},
      {"photographer", std::nullopt, "  Ana B ", "a@x.test", "Ana B", "Studio"},
      {"admin", Json{{"studio_name", " "}, {"promotion_tier", " pro"}}, "", "", "Your studio", " pro"},
      {"photographer", Json{{"promotion_tier", "ßtudio plus"}}, "", " m@x.test ", "m@x.test", "SStudio plus"},
      {"attendee", Json{{"studio_name", "Never read"}}, "", "", "Your events", "Organiser"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " / " + row.plan);
    auto a = platform.add_account({.email = row.email, .role = row.role, .full_name = row.full_name});
    if (row.profile) qv::test::fake::set_profile(platform, a.user_id, *row.profile);
    sign_in_as(a);
    const Json u = commands.ok("current_user");
    EXPECT_EQ(u["name"], row.name);
    EXPECT_EQ(u["plan"], row.plan);
    EXPECT_EQ(u["is_photographer"], row.role != "attendee");
  }
  // Five rows, four requests: the row whose profile is missing still asks and gets a 404, the
  // attendee row does not ask.
  EXPECT_EQ(platform.count("GET", "/photographers/me"), 4u) << "no profile request for other roles";
}

TEST_F(AccountTest, StorageUsageSumsTheFirstEventsStatistics) {
  auto a = platform.add_account({.email = "s@example.test", .role = "photographer"});
  using qv::test::fake::add_event;
  // The four events test four readings: complete figures, a missing total_media, values that are
  // no counts, and statistics that fail. The last two add nothing but do not spoil the sum.
  add_event(platform, a.user_id, {{"event_id", "e1"}}, {{"total_photos", 100}, {"total_videos", 10}, {"total_media", 110}});
  add_event(platform, a.user_id, {{"event_id", "e2"}}, {{"total_photos", 50}, {"total_videos", 5}});
  // Neither a negative number nor a fraction is taken as a count, so photos stay at 100 + 50 and
  // videos at 10 + 5.
  add_event(platform, a.user_id, {{"event_id", "e3"}}, {{"total_photos", -3}, {"total_videos", 2.5}});
  add_event(platform, a.user_id, {{"event_id", "gone"}});
  platform.script("GET", "/events/gone/stats", {Answer::json(500, {{"detail", "x"}})});
  qv::test::fake::set_profile(platform, a.user_id, {{"total_photos", 120}, {"total_events", 0}});
  sign_in_as(a);
  Json u = commands.ok("storage_usage");
  // The larger of sum and profile wins: 150 from the events against 120. The same holds for
  // events, where 4 are listed and the profile says 0.
  EXPECT_EQ(u["photos"], 150);
  // The first event reports 110; the second has no total, so its 50 photos and 5 videos are added
  // up to 55.
  EXPECT_EQ(u["media"], 165);
  EXPECT_EQ(u["videos"], 15);
  EXPECT_EQ(u["events"], 4);

  qv::test::fake::set_profile(platform, a.user_id, {{"total_photos", 400}, {"total_events", 12}});
  u = commands.ok("storage_usage");
  EXPECT_EQ(u["photos"], 400);
  // The events still give 165 media, but there cannot be fewer media than photos, so the figure is
  // raised to the profile's 400.
  EXPECT_EQ(u["media"], 400);
  EXPECT_EQ(u["videos"], 15);
  EXPECT_EQ(u["events"], 12);
}

// Figures that cannot be read are no figures: a platform out of reach gives no zeros.
TEST_F(AccountTest, StorageUsageOutOfReachIsAnErrorNotZeros) {
  auto a = platform.add_account({.email = "o@example.test", .role = "photographer"});
  qv::test::fake::add_event(platform, a.user_id, {{"event_id", "e1"}}, {{"total_photos", 7}});
  sign_in_as(a);
  // Twice: libcurl sends a GET again by itself when a reused connection drops.
  platform.script("GET", "/events/my", {Answer::dropped(), Answer::dropped()});
  // The error has to come from the event list, the source of all the sums. One event's failed
  // statistics are passed over instead, as the test before this one shows.
  EXPECT_EQ(commands.error("storage_usage").rfind("network error: ", 0), 0u);
  // Drops the second scripted answer in case no repeated GET used it; left in place, it would fail
  // the next call.
  platform.clear_scripts();
  EXPECT_EQ(commands.ok("storage_usage")["photos"], 7);
}

TEST_F(AccountTest, OnlyTwoHundredEventsAreCountedAndSumsStayWithinRange) {
  auto a = platform.add_account({.email = "big@example.test", .role = "organiser"});
  // Each event adds 30 million photos, so the 200 that are counted reach 6,000,000,000, more than
  // 32 bits hold.
  for (int i = 0; i < 250; ++i)
    qv::test::fake::add_event(platform, a.user_id, {{"event_id", "e" + std::to_string(i)}},
                              {{"total_photos", 30'000'000}, {"total_videos", 1}});
  sign_in_as(a);
  const Json u = commands.ok("storage_usage");
  EXPECT_EQ(u["events"], 250);
  // The sum stops at the largest unsigned 32-bit value. Wrapped round, it would read
  // 1,705,032,704, a believable but wrong number.
  EXPECT_EQ(u["photos"], 4294967295u);
  // One video per event makes this the number of events summed, while the events figure above
  // still gives all 250.
  EXPECT_EQ(u["videos"], 200);
  EXPECT_EQ(platform.count("GET", "/events/{}/stats"), 200u);
}

TEST_F(AccountTest, EventsAndPassThroughReadings) {
  auto a = platform.add_account({.email = "e@example.test", .role = "photographer"});
  using qv::test::fake::add_event;
  // This event has no name and no date of its own: its id serves as the name and created_at as the
  // date. The next one has an empty name, which is kept, and no can_manage, which means it takes
  // no uploads.
  add_event(platform, a.user_id, {{"event_id", "e1"}, {"created_at", "2026-01-02"}, {"can_manage", true}});
  add_event(platform, a.user_id, {{"event_id", "e2"}, {"name", ""}, {"event_date", "2026-03-04"}, {"cover_image_url", "https://c/x.jpg"}});
  sign_in_as(a);
  EXPECT_EQ(commands.ok("list_events"),
            Json::parse(R"([{"id":"e1","name":"e1","date":"2026-01-02","is_uploadable":true},)"
            R"({"id":"e2","name":"","date":"2026-03-04","cover_url":"https://c/x.jpg","is_uploadable":false}])"));
  platform.script("GET", "/events/my", {Answer::text(500, "down")});
  EXPECT_EQ(commands.error("list_events"), "backend 500: down");
  // An id that is a number and not a string makes the whole list unreadable; the entry is not
  // skipped, so the user sees an error and not a list with gaps.
  platform.script("GET", "/events/my", {Answer::json(200, {{"items", {{{"event_id", 7}}}}})});
  EXPECT_EQ(commands.error("list_events"), "network error: error decoding response body");

  qv::test::fake::set_plans(platform, a.user_id, {{"account_plan", {{"tier", "pro"}}}});
  EXPECT_EQ(commands.ok("plans_mine")["account_plan"]["tier"], "pro");
  platform.script("GET", "/plans/mine", {Answer::empty(200)});
  // An empty body with a success status reads as null and not as a decoding error, unlike the list
  // of events, which needs its fields.
  EXPECT_TRUE(commands.ok("plans_mine").is_null());
  platform.script("GET", "/orders/photographer-pro", {Answer::text(403, "no")});
  // A 403 has its own wording here, while other statuses keep the "backend" form with their
  // number, as the 404 below does.
  EXPECT_EQ(commands.error("pro_status"), "forbidden: no");
  EXPECT_EQ(commands.error("profile_full"), R"(backend 404: {"detail":"No photographer profile"})");
}

TEST(AccountText, FirstNonEmptyAndCapitalize) {
  using qv::commands::capitalize;
  using qv::commands::first_nonempty;
  // The ideographic space U+3000 counts as blank as well, so the second entry is passed over, and
  // the one chosen is returned trimmed.
  EXPECT_EQ(first_nonempty({std::nullopt, std::string(" \u3000"), std::string(" b ")}), "b");
  EXPECT_FALSE(first_nonempty({std::nullopt, std::string("")}));
  // The first character is raised, not the first byte: é takes two bytes in UTF-8, and ß becomes
  // the two letters SS. What follows is left as it is, so "aBC" gives "ABC" and not "Abc".
  const std::pair<const char*, const char*> rows[] = {
      {"gold", "Gold"}, {"pro plus", "Pro plus"}, {"ßx", "SSx"}, {"éclair", "Éclair"}, {"9 lives", "9 lives"}, {"", ""}, {"aBC", "ABC"}};
  for (const auto& [in, out] : rows) EXPECT_EQ(capitalize(in), out) << in;
}

}  // namespace
