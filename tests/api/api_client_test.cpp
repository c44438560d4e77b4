// The platform client against the fake platform over real HTTP: request shapes, status mapping,
// refresh-and-retry, retry hints and where tokens may go.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "api/api_client.h"
#include "config/config.h"
#include "error/app_error.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/test_client.h"

namespace qv::api {
namespace {

using test::Answer;
using test::FakeCall;
using test::FakePlatform;

// Gives each test its own fake platform and a client that is already signed in, so scripted
// answers and request counts start fresh. Members are destroyed in reverse order, which takes the
// client down before the platform it talks to.
class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each probe answers only a valid bearer token, as the platform does.
    for (const char* method : {"GET", "POST", "PATCH", "PUT", "DELETE"}) {
      // The init capture turns the pointer into a std::string, so the comparison with "DELETE"
      // below compares text and not addresses.
      platform_.route(method, "/probe", [method = std::string(method)](FakeCall& c) {
        // This refusal drives the refresh tests: once the tokens are expired, a probe answers 401
        // without being scripted, and answers 200 again as soon as the client sends a fresh token.
        if (!c.platform.bearer_account(c.request)) return c.reply(401, {{"detail", "Not authenticated"}});
        if (method == "DELETE") return c.reply_empty(204);
        c.reply(200, {{"ok", true}});
      });
    }
    tc_ = test::make_client(platform_);
    // Signing in needs the client built above. A test that replaces tc_ must sign in again,
    // because the new client starts without a session.
    account_ = test::sign_in(platform_, *tc_.client);
  }

  // Looks the client up through tc_ on every call, so tests that assign a new tc_ reach the new
  // client. Don't keep the reference across such an assignment.
  ApiClient& client() { return *tc_.client; }

  FakePlatform platform_;
  test::TestClient tc_;
  test::FakeAccount account_;
};

// Makes six calls and then compares the platform's log with a table row by row, so the calls and
// the rows must stay in the same order.
TEST_F(ApiClientTest, ValueMethodsSendTheirShapesWithClientHeaders) {
  // Covers two conversions at once: the query value "a b&c" must arrive as a+b%26c, and the acting
  // id "  ph-7 " must arrive trimmed as ph-7.
  client().get_value_acting("/probe", {{"q", "a b&c"}, {"flag", "true"}}, std::string("  ph-7 "));
  client().post_value("/probe", {}, std::nullopt);
  client().post_value("/probe", {{"n", "1"}}, Json{{"b", 1}, {"a", 2}});
  client().patch_value("/probe", Json{{"x", nullptr}});
  client().put_value("/probe", Json::array({1, 2}));
  // The probe answers DELETE with an empty 204, which must become a null value. An acting id of
  // nothing but spaces counts as none, so its row expects no header.
  EXPECT_TRUE(client().delete_value_acting("/probe", std::string("   ")).is_null());

  const auto log = platform_.requests();
  // An ASSERT and not an EXPECT, because the loop below indexes the six rows by the log's size and
  // a longer log would read past their end.
  ASSERT_EQ(log.size(), 6u);
  struct Row {
    const char* method;
    const char* target;
    std::optional<std::string> body;
    std::optional<std::string> content_type;
    std::optional<std::string> acting;
  };
  // Targets carry the /v1 prefix that callers leave out. Body keys appear sorted, so the object
  // written as b, a is expected as {"a":2,"b":1}. An empty optional means that the header must be
  // absent, as Content-Type is on a POST without a body.
  const Row rows[] = {
      {"GET", "/v1/probe?q=a+b%26c&flag=true", std::nullopt, std::nullopt, "ph-7"},
      {"POST", "/v1/probe", std::nullopt, std::nullopt, std::nullopt},
      {"POST", "/v1/probe?n=1", R"({"a":2,"b":1})", "application/json", std::nullopt},
      {"PATCH", "/v1/probe", R"({"x":null})", "application/json", std::nullopt},
      {"PUT", "/v1/probe", "[1,2]", "application/json", std::nullopt},
      {"DELETE", "/v1/probe", std::nullopt, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(rows[i].target);
    EXPECT_EQ(log[i].method, rows[i].method);
    EXPECT_EQ(log[i].target, rows[i].target);
    EXPECT_EQ(log[i].body, rows[i].body.value_or(""));
    EXPECT_EQ(log[i].header("Content-Type"), rows[i].content_type);
    EXPECT_EQ(log[i].header("X-Acting-Photographer-Id"), rows[i].acting);
    EXPECT_EQ(log[i].header("x-client"), std::string("quorvane-app-desktop/") + config::kVersion);
    EXPECT_EQ(log[i].header("User-Agent"), std::string("quorvane-desktop/") + config::kVersion);
    // Comparing with the token held now is valid because none of the six calls met a 401, so no
    // refresh has replaced it.
    EXPECT_EQ(log[i].header("Authorization"), "Bearer " + *client().direct_access_token());
  }
}

TEST_F(ApiClientTest, AnswersMapToValuesOrErrors) {
  struct Row {
    Answer answer;
    // Empty when the call must return a value; the text below is then that value's JSON. Otherwise
    // it is the error's display text, and an empty text leaves just the kind to be checked.
    std::optional<AppError::Kind> kind;
    std::string display_or_json;
  };
  // The 404 row shows that a byte which is not valid UTF-8 becomes U+FFFD (EF BF BD) in the
  // message. A 200 with a blank body counts as null, just like a 204, while other text that does
  // not parse is a Json error.
  const Row rows[] = {
      {Answer::text(403, "{\"detail\":\"no\"}"), AppError::Kind::Forbidden, "forbidden: {\"detail\":\"no\"}"},
      {Answer::text(500, "boom"), AppError::Kind::Backend, "backend 500: boom"},
      {Answer::text(404, "bad \xff byte"), AppError::Kind::Backend, "backend 404: bad \xEF\xBF\xBD byte"},
      {Answer::empty(204), std::nullopt, "null"},
      {Answer::text(200, " \n "), std::nullopt, "null"},
      {Answer::text(200, "[1,{\"b\":true}]"), std::nullopt, "[1,{\"b\":true}]"},
      {Answer::text(200, "not json"), AppError::Kind::Json, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.display_or_json);
    // The scripted answer stands in for the route on one request, so each row has to be consumed
    // by its own call before the next is scripted.
    platform_.script("GET", "/probe", {row.answer});
    try {
      const Json v = client().get_value("/probe", {});
      ASSERT_FALSE(row.kind);
      EXPECT_EQ(v.dump(), row.display_or_json);
    } catch (const AppError& e) {
      ASSERT_TRUE(row.kind) << e.what();
      EXPECT_EQ(e.kind(), *row.kind);
      if (!row.display_or_json.empty()) {
        EXPECT_EQ(e.display(), row.display_or_json);
      }
    }
  }
  // 403 is never retried and never refreshes.
  EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), 0u);
  // One request per row: had any answer been retried, the 500 included, the count would exceed the
  // number of rows.
  EXPECT_EQ(platform_.count("GET", "/probe"), std::size(rows));
}

TEST_F(ApiClientTest, A401RefreshesOnceAndRetriesWithTheNewToken) {
  // Copied before the call, since the refresh replaces the token in the client and both values are
  // needed for the comparison below.
  const auto old_token = *client().direct_access_token();
  platform_.expire_access_tokens();
  EXPECT_EQ(client().get_value("/probe", {})["ok"], true);

  ASSERT_EQ(platform_.count("POST", "/auth/attendee/refresh"), 1u);
  const auto probes = platform_.requests("GET", "/probe");
  // Two probes are expected, the refused one and its retry. The size is asserted first because
  // both entries are indexed next.
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].header("Authorization"), "Bearer " + old_token);
  EXPECT_EQ(probes[1].header("Authorization"), "Bearer " + *client().direct_access_token());
  EXPECT_NE(*client().direct_access_token(), old_token);
  // The rotated refresh token replaced the old one, in memory and in the secret store.
  EXPECT_EQ(tc_.secrets->load(), client().direct_refresh_token());
  EXPECT_TRUE(platform_.refresh_token_valid(*client().direct_refresh_token()));
}

// Fifty calls are refused together, one refresh is sent, and all fifty retry with its token.
TEST_F(ApiClientTest, ConcurrentCallsThatMeetA401ShareOneRefresh) {
  constexpr int kCalls = 50;
  // The platform holds every refused call until all of them have arrived, so each one surely
  // meets its 401 before any refresh can have happened.
  std::mutex mu;
  std::condition_variable cv;
  int refused = 0;
  // A call with a valid token passes straight through, so the retries never wait here. The refused
  // ones block inside the handler, which needs the fake to serve all fifty connections at the same
  // time.
  platform_.route("GET", "/gate", [&](FakeCall& c) {
    if (c.platform.bearer_account(c.request)) return c.reply(200, {{"ok", true}});
    std::unique_lock lock(mu);
    ++refused;
    cv.notify_all();
    // The limit of 20 seconds turns a missing call into a failed count further down instead of a
    // test that hangs.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return refused >= kCalls; });
    c.reply(401, {{"detail", "expired"}});
  });
  platform_.expire_access_tokens();
  std::vector<std::future<Json>> calls;
  // The async policy is required: deferred calls would run one after another inside get(), and the
  // gate would never see fifty of them at once.
  for (int i = 0; i < kCalls; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return client().get_value("/gate", {}); }));
  // get() rethrows whatever its call threw and also waits for it, so `refused` can be read below
  // without the lock.
  for (auto& f : calls) EXPECT_EQ(f.get()["ok"], true);
  EXPECT_EQ(refused, kCalls);
  EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), 1u);
  // 50 refused calls plus 50 retries make 100 requests.
  EXPECT_EQ(platform_.count("GET", "/gate"), 2u * kCalls);
}

TEST_F(ApiClientTest, A401AfterTheRefreshForgetsTheDirectSession) {
  platform_.expire_access_tokens();
  // The first 401 starts the refresh and the second answers the retry that carries the new token.
  // After that the client must give up and not refresh again.
  platform_.script("GET", "/probe", {Answer::empty(401), Answer::empty(401)});
  try {
    client().get_value("/probe", {});
    // FAIL records the failure and returns from the test, so it is not caught by the AppError
    // handler below.
    FAIL() << "expected authentication expired";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "authentication expired");
  }
  EXPECT_FALSE(client().direct_access_token());
  EXPECT_FALSE(client().direct_refresh_token());
  // The stored refresh token has to go together with the ones in memory, or the next start could
  // take up a session that has already ended.
  EXPECT_FALSE(tc_.secrets->load());
}

TEST_F(ApiClientTest, FailedRefreshesGiveTheirErrors) {
  struct Row {
    Answer refresh;
    std::string display;
    // Tells a refusal, which ends the session, from a failure that says nothing about the token's
    // validity, such as a 503 or an unreadable 200.
    bool session_kept;  // and a back-off set
  };
  // The third row is a 200 without an access token. It counts as an unreadable answer, so the
  // session survives although the status was a success.
  const Row rows[] = {
      {Answer::empty(401), "authentication expired", false},
      {Answer::json(503, {{"detail", "down"}}), "backend 503: refresh unavailable", true},
      {Answer::json(200, {{"refresh_token", "x"}}), "network error: error decoding response body", true},
      // A key spelling the strict reader's own bookkeeping is data; the repeated token is refused.
      {Answer::text(200, R"({"\u0001dup":5,"access_token":"a","access_token":"b"})", "application/json"),
       "network error: error decoding response body", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.display);
    // Every row needs its own client, because the row before leaves its client either signed out
    // or in a back-off.
    auto tc = test::make_client(platform_);
    test::sign_in(platform_, *tc.client);
    // Must come after the sign-in, so that the token just issued is among the expired ones.
    platform_.expire_access_tokens();
    platform_.script("POST", "/auth/attendee/refresh", {row.refresh});
    try {
      tc.client->get_value("/probe", {});
      FAIL() << "expected " << row.display;
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), row.display);
    }
    EXPECT_EQ(tc.client->direct_refresh_token().has_value(), row.session_kept);
    EXPECT_EQ(tc.secrets->load().has_value(), row.session_kept);
    // The platform is shared by the rows and its count keeps growing, so the check below compares
    // with the count at this point and not with a fixed number.
    const auto refreshes = platform_.count("POST", "/auth/attendee/refresh");
    if (row.session_kept) {
      // During the back-off a further 401 fails at once without a refresh request.
      EXPECT_THROW(tc.client->try_refresh_direct(std::nullopt), AppError);
      EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), refreshes);
    }
  }
}

TEST_F(ApiClientTest, BackOffRunsOutAndTheNextRefreshIsSent) {
  auto timings = test::fast_timings();
  // Long enough for the steps up to the sleep to fall inside the back-off, yet short enough to
  // wait out. If those steps took longer than 1500 ms, the second refresh would go out early and
  // the count of 1 would fail.
  timings.refresh_backoff = std::chrono::milliseconds(1500);
  tc_ = test::make_client(platform_, timings);
  test::sign_in(platform_, client());
  platform_.expire_access_tokens();
  platform_.script("POST", "/auth/attendee/refresh", {Answer::empty(503)});
  EXPECT_THROW(client().get_value("/probe", {}), AppError);
  // During the back-off a refresh fails as the last one did: the session has not ended.
  try {
    client().try_refresh_direct(std::nullopt);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "backend 503: refresh unavailable");
  }
  EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), 1u);
  // Waits 1550 ms, counted from after the failure, so the back-off has surely run out when the
  // next call meets its 401.
  std::this_thread::sleep_for(client().timings().refresh_backoff + std::chrono::milliseconds(50));
  EXPECT_EQ(client().get_value("/probe", {})["ok"], true);
  EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), 2u);
}

TEST_F(ApiClientTest, ABackOffAfterAnUnansweredRefreshEndsWhenThePlatformAnswers) {
  auto timings = test::fast_timings();
  // An hour cannot run out during the test, so a refresh that does go out shows that an event
  // ended the back-off, not the clock.
  timings.refresh_backoff = std::chrono::hours(1);
  tc_ = test::make_client(platform_, timings);
  test::sign_in(platform_, client());
  // Counts over the whole test: 1 dropped, 2 after the platform's 401, 3 dropped again, 4 after
  // end_refresh_backoff, 5 answered with 503.
  const auto refreshes = [&] { return platform_.count("POST", "/auth/attendee/refresh"); };
  const auto network_error = [&] {
    try {
      client().get_value("/probe", {});
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Http) << e.display();
    }
  };
  // The refresh reaches no one; while nothing answers, a refresh fails as it did, unsent.
  platform_.expire_access_tokens();
  platform_.script("POST", "/auth/attendee/refresh", {Answer::dropped()});
  // The probe's own 401 arrives before the refresh is sent, so it cannot end the back-off that the
  // dropped refresh then starts.
  network_error();
  EXPECT_THROW(client().try_refresh_direct(std::nullopt), AppError);
  EXPECT_EQ(refreshes(), 1u);
  // The platform answers again (its 401 to the old token): the refresh goes out at once.
  EXPECT_EQ(client().get_value("/probe", {})["ok"], true);
  EXPECT_EQ(refreshes(), 2u);

  // The probe's word that the platform answers ends the back-off too.
  platform_.expire_access_tokens();
  platform_.script("POST", "/auth/attendee/refresh", {Answer::dropped()});
  network_error();
  // Without this call the direct refresh on the next line would fail unsent, as the same call did
  // above. It makes no probe request whose 401 could end the back-off for it.
  client().end_refresh_backoff();
  EXPECT_FALSE(client().try_refresh_direct(std::nullopt).empty());
  EXPECT_EQ(refreshes(), 4u);

  // A refresh the platform itself answered with an error keeps its back-off when others answer.
  platform_.expire_access_tokens();
  platform_.script("POST", "/auth/attendee/refresh", {Answer::empty(503)});
  EXPECT_THROW(client().get_value("/probe", {}), AppError);
  // This probe is answered with a 401 as well, but the refresh before it got a 503, so no sixth
  // refresh may follow.
  EXPECT_THROW(client().get_value("/probe", {}), AppError);
  EXPECT_EQ(refreshes(), 5u);
}

TEST_F(ApiClientTest, ARefreshWhoseAnswerIsLostIsSentOnceAndEndsNoSession) {
  // The platform rotates the token, and its answer is lost on the way back. Sent again, the spent
  // token is refused: only that refusal may end the session, never the lost answer itself.
  EXPECT_EQ(client().get_value("/probe", {})["ok"], true);  // a connection that could be reused
  // Kept to show that the client still holds the same refresh token after the lost answer, even
  // though the platform has already replaced it.
  const auto held = client().direct_refresh_token();
  platform_.expire_access_tokens();
  platform_.script("POST", "/auth/attendee/refresh", {Answer::taken_then_dropped()});
  try {
    client().get_value("/probe", {});
    FAIL() << "the refresh has no answer";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Http) << e.display();
  }
  EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), 1u) << "sent once";
  EXPECT_EQ(client().direct_refresh_token(), held);
  EXPECT_EQ(tc_.secrets->load(), held);
  // No wait is needed here: the platform's 401 to this probe ends the back-off of an unanswered
  // refresh, so the spent token is sent at once and refused.
  try {
    client().get_value("/probe", {});
    FAIL() << "the spent token is refused";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "authentication expired");
  }
  EXPECT_EQ(platform_.count("POST", "/auth/attendee/refresh"), 2u);
  EXPECT_FALSE(client().direct_refresh_token());
}

TEST_F(ApiClientTest, ARejectedRefreshLeavesANewerSessionAlone) {
  platform_.expire_access_tokens();
  // While the refresh is in flight, a sign-in stores another session; the refusal of the old
  // refresh token must not forget it.
  platform_.script("POST", "/auth/attendee/refresh", {Answer::empty(403).stall_answer(std::chrono::milliseconds(1000))});
  // If the assertion below leaves the test early, the future's destructor still waits for the
  // call, so the client outlives it.
  auto call = std::async(std::launch::async, [&] { return client().get_value("/probe", {}); });
  // Waits until the platform has logged the refresh. From then on the stalled answer leaves about
  // a second in which the new session must be stored.
  ASSERT_TRUE(platform_.wait_for([](const auto& log) {
    for (const auto& r : log)
      if (r.path == "/v1/auth/attendee/refresh") return true;
    return false;
  }));
  client().set_direct_session("newer-access", std::string("newer-refresh"));
  // The call still fails, since its own refresh was refused. What must survive is the session
  // stored meanwhile, in memory and in the secret store.
  EXPECT_THROW(call.get(), AppError);
  EXPECT_EQ(client().direct_refresh_token(), "newer-refresh");
  EXPECT_EQ(client().direct_access_token(), "newer-access");
  EXPECT_EQ(tc_.secrets->load(), "newer-refresh");
}

TEST_F(ApiClientTest, TransportFailuresAreNetworkErrors) {
  platform_.script("GET", "/probe", {Answer::dropped()});
  try {
    client().get_value("/probe", {});
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Http) << e.what();
  }
  // An acting id with a control character never reaches the network.
  const auto before = platform_.requests().size();
  try {
    client().get_value_acting("/probe", {}, std::string("ph\n1"));
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Http);
  }
  EXPECT_EQ(platform_.requests().size(), before);
}

TEST_F(ApiClientTest, AnAnswerPastTheSizeLimitIsRefusedAndNotReadOn) {
  // Only the size may end these reads: the client has the product's time limits, which a fake
  // that makes 16 MiB slowly on a busy machine stays far within.
  auto tc = test::make_client(platform_, Timings{});
  test::sign_in(platform_, *tc.client);
  auto& client = *tc.client;
  // At the limit an answer is still taken whole: a JSON string of exactly that many bytes.
  platform_.script("GET", "/probe", {Answer::generated(200, kMaxAnswerBytes)});
  const Json at_limit = client.get_value("/probe", {});
  ASSERT_TRUE(at_limit.is_string());
  // The two bytes taken off are the quotes around the JSON string: 16 MiB is 16777216 bytes, which
  // leaves 16777214 characters.
  EXPECT_EQ(at_limit.get_ref<const std::string&>().size(), kMaxAnswerBytes - 2);

  // Past it, whether the length is announced or the body is chunked without end (the fake gives
  // up only after 256 MiB, far beyond the point where reading must stop).
  struct Row {
    const char* what;
    Answer answer;
  } rows[] = {
      {"one byte past the limit", Answer::generated(200, kMaxAnswerBytes + 1)},
      {"100 MB", Answer::generated(200, 100'000'000)},
      {"an error body of 100 MB", Answer::generated(500, 100'000'000)},
      {"a chunked body without end", Answer::endless_body(200)},
  };
  // The 500 row expects the same error as the others, so the size limit takes precedence over the
  // mapping of the status to a Backend error.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    platform_.script("GET", "/probe", {row.answer});
    try {
      client.get_value("/probe", {});
      ADD_FAILURE() << "expected a refusal";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Http);
      EXPECT_EQ(e.display(), "network error: response too large (over 16 MiB)");
    }
  }
  // Repeats the check through a typed call, which must keep the same limit as the value methods.
  platform_.script("GET", "/events/my", {Answer::endless_body(200)});
  try {
    client.list_events();
    ADD_FAILURE() << "expected a refusal";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "network error: response too large (over 16 MiB)");
  }
  // The connection it was cut on is not reused: the next call is answered as usual.
  EXPECT_EQ(client.get_value("/probe", {}), Json({{"ok", true}}));
}

TEST_F(ApiClientTest, TheSessionNeverLeavesTheApiOrigin) {
  const std::string elsewhere = platform_.storage_origin() + "/objects/x";
  // The second target has the API's path but another host name and port: a matching path does not
  // make it the same origin.
  for (const std::string& token_target : {elsewhere, std::string("http://localhost:1/v1/probe")}) {
    try {
      // The callback receives the token and may build any URL with it, so the client can check the
      // target only after the callback has returned.
      client().send_authed([&](const std::string& token) {
        Request r;
        r.url = token_target;
        r.headers.emplace_back("Authorization", "Bearer " + token);
        return r;
      });
      FAIL() << token_target;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Http);
    }
  }
  // A failed connection would give the same kind of error, so the empty storage log is what shows
  // that no request reached the other origin.
  EXPECT_TRUE(platform_.storage_requests().empty());
}

TEST_F(ApiClientTest, RetryAfterReachesTheErrorBody) {
  struct Row {
    std::optional<std::string> header;
    std::optional<std::int64_t> seconds;
  };
  // Surrounding spaces and a sign are accepted; fractions, dates and numbers beyond 64 bits give
  // no value. The two INT64 rows are the last that fit, so overflow is refused and not clamped.
  const Row rows[] = {
      {" 42 ", 42},  {"+7", 7},   {"-3", -3}, {"0", 0}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"1.5", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header.value_or("(none)"));
    Response r;
    r.status = 429;
    if (row.header) r.headers.emplace_back("retry-after", *row.header);
    EXPECT_EQ(retry_after_header(r), row.seconds);
  }

  struct Enrich {
    std::string body;
    std::optional<std::int64_t> seconds;
    std::string out;
  };
  // The seconds go into `detail` when that is an object, replacing a value already there (1
  // becomes 5), and otherwise to the top level. A changed body is written anew with sorted keys;
  // without seconds, or when the body is not a JSON object, the text comes back untouched, spacing
  // included.
  const Enrich cases[] = {
      {R"({"detail":{"code":"rate"},"z":1})", 30, R"({"detail":{"code":"rate","retry_after_seconds":30},"z":1})"},
      {R"({"detail":{"retry_after_seconds":1}})", 5, R"({"detail":{"retry_after_seconds":5}})"},
      {R"({"detail":"slow down", "b": 2})", 5, R"({"b":2,"detail":"slow down","retry_after_seconds":5})"},
      {R"({ "a" : 1 })", std::nullopt, R"({ "a" : 1 })"},
      {"not json", 5, "not json"},
      {"[1, 2]", 5, "[1, 2]"},
      {"\"text\"", 5, "\"text\""},
  };
  for (const auto& c : cases) EXPECT_EQ(enrich_retry_after(c.body, c.seconds), c.out) << c.body;

  // Both together, as the callers use them, over real HTTP with the date form too.
  platform_.script("GET", "/probe", {Answer::json(429, {{"detail", {{"code", "rate_limited"}}}}).retry_after("17"),
                                     Answer::json(429, {{"x", 1}}).retry_after("Wed, 21 Oct 2015 07:28:00 GMT")});
  std::vector<std::string> bodies;
  for (int i = 0; i < 2; ++i) {
    // send_authed hands a 429 back as a response instead of throwing, which lets the caller read
    // the header and the body together.
    Response r = client().send_authed([&](const std::string& token) {
      Request q;
      q.url = client().base_url() + "/probe";
      q.headers.emplace_back("Authorization", "Bearer " + token);
      return q;
    });
    bodies.push_back(enrich_retry_after(r.body, retry_after_header(r)));
  }
  EXPECT_EQ(bodies[0], R"({"detail":{"code":"rate_limited","retry_after_seconds":17}})");
  // The date form yields no seconds, so the second body passes through unchanged.
  EXPECT_EQ(bodies[1], R"({"x":1})");
}

TEST(ApiHelpers, QueriesAndPathSegments) {
  EXPECT_EQ(with_query("http://h/p", {}), "http://h/p");
  // Query values use form encoding: a space becomes +, and é becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(with_query("http://h/p", {{"a", "1 2"}, {"b", "é/?"}}), "http://h/p?a=1+2&b=%C3%A9%2F%3F");
  // A URL that already has a query is continued with &. Here ~ is encoded, whereas path_segment
  // below leaves it as it is and writes a space as %20.
  EXPECT_EQ(with_query("http://h/p?x=1", {{"y", "*-._~"}}), "http://h/p?x=1&y=*-._%7E");
  // Encoding the slashes keeps an id within one segment, so the ".." in the middle cannot climb to
  // another path.
  EXPECT_EQ(path_segment("ev 1/../x"), "ev%201%2F..%2Fx");
  EXPECT_EQ(path_segment("abc-_.~"), "abc-_.~");
  // Dots are not encoded, so a segment that is just "." or ".." would still be resolved as a path
  // step, and an empty one would name the parent. These are refused by throwing.
  for (const char* bad : {"", ".", ".."}) EXPECT_THROW(path_segment(bad), AppError) << bad;

  Request r = with_acting(Request{}, std::string("\tid\t"));
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].second, "id");
  EXPECT_FALSE(with_acting(Request{}, std::nullopt).headers.size());
  // A control character does not throw here; the request is marked invalid instead, and the
  // failure comes when it is sent.
  EXPECT_TRUE(with_acting(Request{}, std::string("a\x7f")).invalid);
}

TEST(ApiHelpers, ContentLengthIsOneRunOfDigitsAndTransferEncodingHasNone) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    Headers headers;
    std::optional<std::uint64_t> length;
    // Separates a length that is merely unknown from one that contradicts itself, since `length`
    // is empty in both cases.
    bool malformed;
  };
  // Values are compared as numbers, so 50 and 050 agree. A number too large for 64 bits becomes
  // the maximum, which keeps it above any size limit instead of passing as unknown.
  const Row rows[] = {
      {{{"content-type", "text/plain"}}, std::nullopt, false},
      {{{"content-length", "50"}}, 50, false},
      {{{"content-length", "0"}}, 0, false},
      {{{"content-length", "18446744073709551615"}}, kMax, false},
      {{{"content-length", "99999999999999999999999"}}, kMax, false},  // past any limit, not unknown
      // The same length twice is one length; two that differ, or a list, frame the body two ways.
      {{{"content-length", "50"}, {"content-length", "050"}}, 50, false},
      {{{"content-length", "137"}, {"content-length", "17825792"}}, std::nullopt, true},
      {{{"content-length", "17825792"}, {"content-length", "137"}}, std::nullopt, true},
      {{{"content-length", "137, 17825792"}}, std::nullopt, true},
      {{{"content-length", "137,137"}}, std::nullopt, true},
      {{{"content-length", "50"}, {"content-length", ""}}, std::nullopt, true},
      {{{"content-length", ""}}, std::nullopt, true},
      {{{"content-length", "+137"}}, std::nullopt, true},
      {{{"content-length", "-5"}}, std::nullopt, true},
      {{{"content-length", " 7"}}, std::nullopt, true},
      {{{"content-length", "12abc"}}, std::nullopt, true},
      // The encoding frames the body, whatever the lengths say (before or after it).
      {{{"transfer-encoding", "chunked"}, {"content-length", "17825792"}}, std::nullopt, false},
      {{{"content-length", "137, 9"}, {"transfer-encoding", "chunked"}}, std::nullopt, false},
      {{{"transfer-encoding", "gzip, chunked"}}, std::nullopt, false},
  };
  for (const auto& row : rows) {
    std::string shown;
    for (const auto& [name, value] : row.headers) shown += name + ": " + value + "; ";
    const auto got = body_length(row.headers);
    EXPECT_EQ(got.length, row.length) << shown;
    EXPECT_EQ(got.malformed, row.malformed) << shown;
    // content_length must agree with body_length on every row; it gives the length without saying
    // why one is absent.
    EXPECT_EQ(content_length(row.headers), row.length) << shown;
  }
}

TEST(ApiHelpers, TransferUrlsAreHttpsOrLoopback) {
  struct Row {
    const char* url;
    bool allowed;
  };
  // Plain http is accepted for loopback hosts alone, and a loopback host does not make another
  // scheme acceptable, as the ftp row shows.
  const Row rows[] = {
      {"https://bucket.example/o?sig=1", true}, {"http://127.0.0.1:9/o", true}, {"http://localhost/o", true},
      {"http://bucket.example/o", false},       {"ftp://127.0.0.1/o", false},  {"file:///etc/passwd", false},
      {"not a url", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_transfer_url_allowed(row.url), row.allowed) << row.url;
}

TEST(ApiProxy, ProxiesComeFromTheEnvironmentUpperCaseIncluded) {
  ::setenv("HTTP_PROXY", "http://127.0.0.1:3128", 1);
  ::setenv("https_proxy", "http://127.0.0.1:3129", 1);
  ::setenv("ALL_PROXY", "socks5://127.0.0.1:1080", 1);
  ::setenv("NO_PROXY", "internal.example", 1);
  // The settings are read at this call, so the variables can be removed before the checks.
  const auto p = ProxySettings::from_env();
  // The environment belongs to the whole process; variables left set could send the requests of
  // later tests to a proxy that does not exist.
  for (const char* v : {"HTTP_PROXY", "https_proxy", "ALL_PROXY", "NO_PROXY"}) ::unsetenv(v);
  EXPECT_EQ(p.for_url("http://a.example/x"), "http://127.0.0.1:3128");
  // The proxy for the URL's own scheme wins although ALL_PROXY was set too; the fallback to `all`
  // is checked below.
  EXPECT_EQ(p.for_url("https://a.example/x"), "http://127.0.0.1:3129");
  EXPECT_EQ(p.no_proxy, "internal.example");
  ProxySettings only_all;
  only_all.all = "socks5://127.0.0.1:1080";
  EXPECT_EQ(only_all.for_url("https://a.example/x"), "socks5://127.0.0.1:1080");
}

TEST(ApiProxy, RequestsGoThroughTheProxyUnlessExcluded) {
  // A second fake plays the proxy. It forwards nothing, so its log shows what the client sent to
  // it.
  FakePlatform proxy(FakePlatform::Options{.with_routes = false});
  FakePlatform target(FakePlatform::Options{.with_routes = false});
  ApiOptions o;
  o.base_url = target.base_url();
  o.secrets = std::make_shared<keychain::MemoryStore>();
  o.proxies.http = proxy.origin();
  {
    ApiClient client(o);
    Request r;
    r.url = target.storage_origin() + "/objects/k";
    client.send_plain(r);
  }
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A forward proxy receives the whole URL as the request target, not just the path, which tells
  // this request from one sent directly.
  EXPECT_EQ(proxy.requests()[0].target, target.storage_origin() + "/objects/k");
  EXPECT_EQ(proxy.requests()[0].header("x-client"), std::string("quorvane-app-desktop/") + config::kVersion);
  EXPECT_TRUE(target.storage_requests().empty());

  // Excludes the host on which the target listens, and a second client is built from the changed
  // options.
  o.proxies.no_proxy = "127.0.0.1";
  ApiClient direct(o);
  Request r;
  r.url = target.storage_origin() + "/objects/k";
  // Nothing was stored under this key, so the 404 is the target's own answer. The proxy's count
  // stays at 1 from the first half.
  EXPECT_EQ(direct.send_plain(r).status, 404);
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(target.storage_requests().size(), 1u);
}

}  // namespace
}  // namespace qv::api
