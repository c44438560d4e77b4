// The upload loop against the fake platform: sign-in gating, an expired session, fairness across
// events, and many files under randomly injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "catalog/catalog_fixture.h"
#include "runtime/threads.h"
#include "commands/sign_in_commands.h"
#include "support/command_harness.h"
#include "support/thread_refusals.h"
#include "upload/held_clock.h"
#include "upload/rig.h"
#include "upload/tcp_gate.h"

namespace qv::upload::testing {
namespace {

using test::Answer;

// Polls `pred` until it holds; false after `timeout` (a hang guard, not a speed check).
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 30s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(UploadLoop, ClaimsNothingUntilSignedIn) {
  Rig rig;
  rig.engine->set_signed_in(false);
  const auto id = rig.queue(rig.file("a.jpg", 100));
  rig.start_loop();
  ASSERT_TRUE(rig.loop_looked_again());
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 0u);
  EXPECT_EQ(rig.job(id).state, "pending");
  rig.engine->set_signed_in(true);
  ASSERT_TRUE(rig.wait_settled());
  EXPECT_EQ(rig.job(id).state, "done");
}

TEST(UploadLoop, SecondStartStartsNoSecondLoop) {
  Rig rig;
  rig.start_loop();
  rig.start_loop();  // a no-op
  const auto id = rig.queue(rig.file("a.jpg", 100));
  rig.engine->wake();
  ASSERT_TRUE(rig.wait_settled());
  EXPECT_EQ(rig.job(id).state, "done");
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 1u);
}

// The engine's threads in this process, by the names it gives them.
std::size_t engine_threads() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name.rfind("upload-", 0) == 0;
  }
  return n;
}

TEST(UploadLoop, StopMidTransferJoinsEveryThreadAndTheNextStartTakesTheJobsUp) {
  Timings t = fast_timings();
  t.single_put_limit = 64 * 1024;
  Rig rig(t);
  test::fake::set_upload_settings(rig.platform, {true, 64 * 1024});
  const auto single_path = rig.file("single.jpg", 4000, 3);
  const auto parts_path = rig.file("parts.mp4", 100 * 1024, 4);  // two parts
  const auto single = rig.queue(single_path);
  const auto parts = rig.queue(parts_path);
  // Both transfers hang until they are abandoned.
  rig.platform.script_storage("PUT", "/objects/parts/*", {Answer::delayed(60s), Answer::delayed(60s)});
  rig.platform.script_storage("PUT", "/objects/*", {Answer::delayed(60s)});
  rig.start_loop();
  ASSERT_TRUE(rig.platform.wait_for([](const auto& log) {
    int puts = 0;
    for (const auto& r : log) puts += r.method == "PUT";
    return puts == 3;
  }));
  EXPECT_GE(engine_threads(), 6u);  // the loop, the progress thread, two jobs, two parts
  rig.engine->stop();
  EXPECT_EQ(rig.engine->job_threads(), 0u);
  EXPECT_EQ(rig.engine->in_flight(), 0u);
  EXPECT_EQ(engine_threads(), 0u);
  // Abandoned, not failed: the jobs wait for the next start's repair.
  EXPECT_EQ(rig.job(single).state, "uploading");
  EXPECT_EQ(rig.job(parts).state, "uploading");

  EXPECT_EQ(rig.db->requeue_stuck(), 2u);
  EXPECT_EQ(rig.job(single).state, "pending");
  EXPECT_EQ(rig.job(parts).state, "pending");
  rig.engine = std::make_shared<Engine>(rig.db, rig.api, rig.emitter, t, 4);
  rig.engine->set_signed_in(true);
  rig.start_loop();
  ASSERT_TRUE(rig.wait_settled());
  EXPECT_EQ(rig.job(single).state, "done");
  EXPECT_EQ(rig.job(parts).state, "done");
  for (const auto& [name, path] : {std::pair{"single.jpg", single_path}, std::pair{"parts.mp4", parts_path}}) {
    const auto stored = test::fake::completed_media(rig.platform, name);
    ASSERT_EQ(stored.size(), 1u) << name;
    EXPECT_EQ(stored[0].sha256, file_sha256(path)) << name;
  }
}

// An orderly quit in the middle of a clip of five parts: the next start sends only the parts that
// were not stored, to the same upload, and the platform is left with no upload open.
TEST(UploadLoop, AQuitMidClipKeepsItsStoredPartsForTheNextStart) {
  const auto held = Answer::json(503, {}).stall_answer(60s);
  const auto pass = Answer::delayed(0ms);
  const struct {
    const char* name;
    std::function<void(test::FakePlatform&)> hold;
    const char* held_path;  // logged once for each request held
    std::size_t held_count;
    int pct;  // once what is stored is recorded
    std::size_t puts_after;
  } rows[] = {
      {"three parts stored",
       [&](auto& p) { p.script_storage("PUT", "/objects/parts/*", {pass, pass, pass, held, held}); }, "/objects/parts/",
       5, 65, 2},
      {"every part stored, the completion asked for",
       [&](auto& p) { p.script("POST", "/events/{}/media/multipart/{}/complete", {held}); }, "/complete", 1, 95, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Timings t = fast_timings();
    t.single_put_limit = kMiB;
    t.part_retries = 0;
    Rig rig(t);
    test::fake::set_upload_settings(rig.platform, {true, 256 * 1024});
    const auto path = rig.file("clip.mp4", kMiB + 1, 6);
    const auto id = rig.queue(path);
    row.hold(rig.platform);
    rig.start_loop();
    ASSERT_TRUE(rig.platform.wait_for([&](const auto& log) {
      return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const auto& r) {
               return r.path.find(row.held_path) != std::string::npos;
             })) == row.held_count;
    }));
    ASSERT_TRUE(eventually([&] { return rig.job(id).pct == row.pct; }));
    rig.engine->stop();
    rig.platform.end_stalls();
    rig.platform.clear_scripts();
    rig.platform.clear_log();

    rig.db->close();
    rig.db = catalog::Db::open(rig.dir / "catalog.sqlite");
    EXPECT_EQ(rig.db->requeue_stuck(), 1u);
    rig.engine = std::make_shared<Engine>(rig.db, rig.api, rig.emitter, t, 4);
    rig.engine->set_signed_in(true);
    ASSERT_TRUE(rig.run_one());
    EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/create"), 0u) << "the same upload goes on";
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/abort"), 0u);
    std::size_t puts = 0;
    for (const auto& r : rig.platform.storage_requests()) puts += r.method == "PUT";
    EXPECT_EQ(puts, row.puts_after) << "only the parts that were not stored";
    const auto media = test::fake::media(rig.platform);
    ASSERT_EQ(media.size(), 1u);
    EXPECT_TRUE(media[0].completed) << "no upload left open";
    EXPECT_EQ(media[0].sha256, file_sha256(path));
  }
}

TEST(UploadLoop, ExpiredSessionParksRunningJobsUntilTheNextSignIn) {
  Rig rig(fast_timings(), 3);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(rig.queue(rig.file("r" + std::to_string(i) + ".jpg", 1000)));
  const auto waiting = rig.queue(rig.file("later.jpg", 1000));
  rig.platform.script_storage("PUT", "/objects/*",
                              {Answer::delayed(300ms), Answer::delayed(300ms), Answer::delayed(300ms)});
  rig.start_loop();
  ASSERT_TRUE(rig.platform.wait_for([](const auto& log) {
    int puts = 0;
    for (const auto& r : log) puts += r.method == "PUT";
    return puts == 3;
  }));
  rig.platform.expire_access_tokens();
  rig.api->clear_direct_session();
  ASSERT_TRUE(rig.emitter->wait_for("auth://stale", [](const auto& ev) { return ev.size() == 3; }));
  ASSERT_TRUE(rig.wait_none_running());
  EXPECT_FALSE(rig.engine->is_signed_in());
  ASSERT_TRUE(rig.loop_looked_again());
  for (const auto& id : ids) EXPECT_EQ(rig.job(id).state, "pending");
  EXPECT_EQ(rig.job(waiting).state, "pending");
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 3u);

  rig.api->set_direct_session(rig.platform.issue_access_token(rig.account), std::nullopt);
  rig.engine->set_signed_in(true);
  ASSERT_TRUE(rig.wait_settled());
  for (const auto& id : ids) EXPECT_EQ(rig.job(id).state, "done");
  EXPECT_EQ(rig.job(waiting).state, "done");
  // The bytes of the first attempt were stored: only the completion was asked again.
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 4u);
}

// A session revoked on the platform during uploads: the upload's refresh is refused, which forgets
// the session, so the session check that follows finds nobody signed in. The page's road ends on
// the sign-in screen, not at the banner of a session that could be refreshed.
TEST(UploadLoop, ARevokedSessionIsForgottenSoTheSessionCheckFindsNobody) {
  Rig rig(fast_timings(), 1);
  test::CommandHarness cmd;
  cmd.state->api = rig.api;
  cmd.state->uploader = rig.engine;
  cmd.state->emitter = rig.emitter;
  commands::register_sign_in_commands(*cmd.dispatcher);
  const auto refresh = rig.platform.issue_refresh_token(rig.account);
  rig.api->set_direct_session(rig.platform.issue_access_token(rig.account), refresh);
  EXPECT_EQ(cmd.ok("session_info")["user_id"], rig.account.user_id);

  rig.platform.expire_access_tokens();
  rig.platform.revoke_refresh_token(refresh);
  const auto id = rig.queue(rig.file("a.jpg", 1000));
  rig.start_loop();
  ASSERT_TRUE(rig.emitter->wait_for("auth://stale", [](const auto& ev) { return ev.size() == 1; }));
  ASSERT_TRUE(rig.wait_none_running());
  EXPECT_EQ(rig.job(id).state, "pending");
  EXPECT_EQ(rig.platform.count("POST", "/auth/attendee/refresh"), 1u);
  EXPECT_TRUE(cmd.ok("session_info").is_null());
  EXPECT_FALSE(rig.engine->is_signed_in());
}

TEST(UploadLoop, AJobThatGetsNoThreadEndsWithTheReasonAndTheEngineGoesOn) {
  Rig rig;
  rig.start_loop();
  ASSERT_TRUE(rig.loop_looked_again());
  // The system refuses every thread: each attempt is parked for a retry until the job has used
  // its retries and fails, saying why.
  test::ThreadStartRefusals refusals(1000);
  const auto id = rig.queue(rig.file("a.jpg", 100));
  rig.engine->wake();
  ASSERT_TRUE(rig.wait_settled());
  auto job = rig.job(id);
  EXPECT_EQ(job.state, "failed");
  EXPECT_EQ(job.error, "transient: could not start a thread: Resource temporarily unavailable");
  EXPECT_EQ(rig.engine->in_flight(), 0u);
  ASSERT_TRUE(rig.loop_looked_again());
  EXPECT_TRUE(rig.wait_slots_free(4)) << "every slot was given back";
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 0u);
  // Threads to be had again: the retried job goes through.
  refusals.clear();
  rig.engine->retry_failed();
  ASSERT_TRUE(rig.wait_settled());
  job = rig.job(id);
  EXPECT_EQ(job.state, "done") << job.error.value_or("");
}

TEST(UploadLoop, TheLastUploadToEndIsShownDoneAtOnce) {
  // A throttle window far longer than the wait below: only the event sent the moment the last
  // running upload ends can show the queue settled in time; a trailing one would come minutes on.
  Timings t = fast_timings();
  t.progress_min_window = std::chrono::minutes(10);
  Rig rig(t, 2);
  const auto a = rig.queue(rig.file("a.jpg", 1000));
  const auto b = rig.queue(rig.file("b.jpg", 1000, 2));
  rig.platform.script_storage("PUT", "/objects/*", {Answer::delayed(100ms), Answer::delayed(300ms)});
  rig.start_loop();
  ASSERT_TRUE(rig.emitter->wait_for(
      "upload://progress",
      [](const auto& ev) {
        if (ev.empty() || ev.back().payload["in_flight"] != 0) return false;
        for (const auto& j : ev.back().payload["jobs"])
          if (j["state"] != "done") return false;
        return ev.back().payload["jobs"].size() == 2;
      },
      60s));
  EXPECT_EQ(rig.job(a).state, "done");
  EXPECT_EQ(rig.job(b).state, "done");
}

// The speed of the last upload is not a rate for ever: with nothing running for the hold, the
// page is told once more, with the figure at 0, though nothing else happens in the queue.
TEST(UploadLoop, TheSpeedReadsZeroOnceNothingHasMovedForTheHold) {
  Timings t = fast_timings();
  t.speed_hold = 2s;
  Rig rig(t, 1);
  rig.queue(rig.file("a.jpg", kMiB));
  rig.start_loop();
  const auto settled = [](const nlohmann::json& p) { return p["in_flight"] == 0 && p["jobs"][0]["state"] == "done"; };
  ASSERT_TRUE(rig.emitter->wait_for("upload://progress", [&](const auto& ev) {
    return !ev.empty() && settled(ev.back().payload) && ev.back().payload["speed_mbps"] == 0.0;
  }));
  // Before it, the upload's own speed, also once it had ended.
  bool shown = false;
  for (const auto& e : rig.emitter->events("upload://progress"))
    shown = shown || (settled(e.payload) && e.payload["speed_mbps"].template get<double>() > 0);
  EXPECT_TRUE(shown);
  EXPECT_EQ(rig.engine->speed_mbps(), 0.0);
}

// Venue Wi-Fi gone for far longer than the whole retry budget (seven attempts, about 315 s of
// back-off): attempts that never reach the platform spend no retry and wait with the capped
// back-off; once the platform answers again, the probe sends every waiting job at once. The
// catalog's clock is held, so the back-off passes only when the test moves it.
TEST(UploadLoop, AnOutageLongerThanTheRetryBudgetFailsNothingAndTheProbeResumesEveryJob) {
  Rig rig;
  rig.engine->stop();
  TcpGate gate(rig.platform.port());
  auto clock = std::make_shared<catalog::test::FakeClock>(catalog::test::base_time());
  const auto db_path = rig.dir / "held.sqlite";
  rig.db = catalog::Db::open(db_path, clock);
  catalog::test::Raw raw(db_path);
  auto o = rig.api_options_via(gate.port());
  rig.api = std::make_shared<api::ApiClient>(o);
  rig.api->set_direct_session(rig.platform.issue_access_token(rig.account), std::nullopt);
  Timings t = fast_timings();
  t.max_retry_delay_secs = 300;
  t.probe_interval = 20ms;
  rig.engine = std::make_shared<Engine>(rig.db, rig.api, rig.emitter, t, 4);
  rig.engine->set_signed_in(true);

  std::map<std::string, std::string> sha_by_id;
  for (int i = 0; i < 3; ++i) {
    const auto path = rig.file("f" + std::to_string(i) + ".jpg", 3000, static_cast<unsigned>(i + 1));
    sha_by_id[rig.queue(path)] = file_sha256(path);
  }
  rig.start_loop();
  auto at = catalog::test::base_time();
  for (std::uint32_t attempt = 0; attempt < 12; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    const auto now = catalog::time_text(at);
    // Every job has made this attempt and is parked again.
    ASSERT_TRUE(eventually([&] {
      if (rig.engine->in_flight() != 0) return false;
      for (const auto& [id, sha] : sha_by_id) {
        const auto row = raw.job(id, "state || ' ' || updated_at || ' ' || ifnull(next_attempt_at, 'none')");
        // Not yet tried at this time, or (at the start) not tried at all.
        if (row.rfind("pending " + now + " ", 0) != 0 || row == "pending " + now + " none") return false;
      }
      return true;
    }));
    const auto backoff = std::chrono::seconds(std::min<std::uint64_t>(5ull << std::min(attempt, 6u), 300));
    for (const auto& [id, sha] : sha_by_id) {
      EXPECT_EQ(raw.job(id, "retry_count"), "0");
      EXPECT_EQ(raw.job(id, "next_attempt_at"), catalog::time_text(at + backoff));
      EXPECT_NE(raw.job(id, "error").find("network error"), std::string::npos) << raw.job(id, "error");
    }
    if (attempt == 11) break;
    clock->advance(300s);
    at += 300s;
    rig.engine->wake();
  }
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 0u);

  // The platform is back. The clock stays where it is: only the probe makes the jobs due.
  gate.open();
  ASSERT_TRUE(eventually([&] {
    for (const auto& [id, sha] : sha_by_id)
      if (raw.job(id, "state") != "done") return false;
    return true;
  }));
  for (const auto& [id, sha] : sha_by_id) {
    const auto stored = test::fake::completed_media(rig.platform, rig.job(id).filename);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].sha256, sha);
  }
}

// The engine of `rig` again, over a catalog whose clock the test holds (parked jobs come back
// only when the probe releases them) and the given platform client; long back-offs, a quick probe.
void hold_the_clock(Rig& rig, std::shared_ptr<api::ApiClient> api = nullptr) {
  rig.engine->stop();
  auto clock = std::make_shared<catalog::test::FakeClock>(catalog::test::base_time());
  rig.db = catalog::Db::open(rig.dir / "held.sqlite", clock);
  if (api) rig.api = std::move(api);
  Timings t = fast_timings();
  t.max_retry_delay_secs = 300;
  t.probe_interval = 20ms;
  rig.engine = std::make_shared<Engine>(rig.db, rig.api, rig.emitter, t, 4);
  rig.engine->set_signed_in(true);
}

// A venue's login page in the platform's place: the job waits without spending a retry, the page
// is told why, and the probe lets it go once the platform answers as itself, not at the portal's
// first 200.
TEST(UploadLoop, ALoginPageHoldsTheQueueUntilThePlatformAnswersAsItself) {
  Rig rig;
  hold_the_clock(rig);
  const std::string page = "<!DOCTYPE html><html><body><form>Sign in to Harbour Hall Wi-Fi</form></body></html>";
  rig.platform.script("POST", "/events/{}/media/upload-url", {Answer::text(200, page, "text/html")});
  rig.platform.script("GET", "", {Answer::text(200, page, "text/html"), Answer::text(200, page, "text/html")});
  const auto path = rig.file("a.jpg", 3000);
  const auto id = rig.queue(path);
  rig.start_loop();
  ASSERT_TRUE(eventually([&] { return rig.job(id).state == "done"; })) << rig.job(id).error.value_or("");
  catalog::test::Raw raw(rig.dir / "held.sqlite");
  EXPECT_EQ(raw.job(id, "retry_count"), "0");
  EXPECT_GE(rig.platform.count("GET", ""), 3u) << "the portal's pages were not taken for the platform";
  const auto stored = test::fake::completed_media(rig.platform, "a.jpg");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sha256, file_sha256(path));

  bool told = false;
  for (const auto& ev : rig.emitter->events("upload://progress")) {
    if (ev.payload.value("network_wait", "") != "sign_in") continue;
    told = true;
    for (const auto& j : ev.payload["jobs"]) {
      if (j["state"] != "pending") continue;
      EXPECT_TRUE(j.contains("next_attempt_at"));
      EXPECT_EQ(j["error"].get<std::string>().find('<'), std::string::npos) << "the portal's page is not kept";
    }
  }
  EXPECT_TRUE(told);
  ASSERT_TRUE(rig.emitter->wait_for("upload://progress", [](const auto& ev) {
    return !ev.empty() && !ev.back().payload.contains("network_wait") && ev.back().payload["in_flight"] == 0;
  }));
}

// Back from an outage longer than the access token's life, the refresh still backs off from the
// outage and every job meets its stored failure, though the platform answers: the probe's first
// look finds it, ends that back-off and sends the jobs at once instead of after their back-off.
TEST(UploadLoop, ThePlatformFoundAtTheProbesFirstLookEndsTheRefreshBackOffAndSendsTheJobs) {
  Rig rig;
  TcpGate gate(rig.platform.port());
  auto o = rig.api_options_via(gate.port());
  o.clock = std::make_shared<HeldClock>();  // the back-off never runs out by itself
  auto api = std::make_shared<api::ApiClient>(o);
  api->set_direct_session(rig.platform.issue_access_token(rig.account), rig.platform.issue_refresh_token(rig.account));
  EXPECT_THROW(api->try_refresh_direct(std::nullopt), AppError);  // the outage: refused
  gate.open();
  rig.platform.expire_access_tokens();
  hold_the_clock(rig, api);
  const auto id = rig.queue(rig.file("a.jpg", 3000));
  rig.start_loop();
  ASSERT_TRUE(eventually([&] { return rig.job(id).state == "done"; })) << rig.job(id).error.value_or("");
  catalog::test::Raw raw(rig.dir / "held.sqlite");
  EXPECT_EQ(raw.job(id, "retry_count"), "0");
}

// A platform that answers refuses on its own terms: a 503 spends the budget as before.
// A job removed while it waits for the network leaves nothing of it in the engine.
TEST(UploadLoop, AJobRemovedWhileWaitingForTheNetworkIsForgotten) {
  Rig rig;
  TcpGate gate(rig.platform.port());  // refuses every connection
  auto o = rig.api_options_via(gate.port());
  rig.api = std::make_shared<api::ApiClient>(o);
  rig.api->set_direct_session(rig.platform.issue_access_token(rig.account), std::nullopt);
  Timings t = fast_timings();
  t.max_retry_delay_secs = 300;
  rig.engine = std::make_shared<Engine>(rig.db, rig.api, rig.emitter, t, 4);
  rig.engine->set_signed_in(true);
  const auto id = rig.queue(rig.file("a.jpg", 100));
  ASSERT_TRUE(rig.run_one());
  ASSERT_EQ(rig.job(id).state, "pending");
  EXPECT_EQ(rig.engine->jobs_waiting_on_network(), 1u);
  rig.engine->remove(id);
  EXPECT_EQ(rig.engine->jobs_waiting_on_network(), 0u);
}

TEST(UploadLoop, AnAnswerOfThePlatformStillSpendsTheRetries) {
  Rig rig;
  const auto id = rig.queue(rig.file("a.jpg", 100));
  rig.platform.script("POST", "/events/{}/media/upload-url",
                      std::vector<Answer>(7, Answer::json(503, {{"detail", "busy"}})));
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "failed");
  EXPECT_FALSE(rig.run_one());
}

// Two uploads that end close together, one after the other, each the last to end when it ends:
// the figure still reads 0 once nothing has moved for the hold after the later one, and the page
// is told so.
TEST(UploadLoop, TwoUploadsEndingCloseTogetherReadZeroOnceTheHoldHasPassed) {
  Timings t = fast_timings();
  t.speed_hold = 2s;
  Rig rig(t, 1);
  rig.queue(rig.file("a.jpg", kMiB));
  rig.queue(rig.file("b.jpg", kMiB, 2));
  rig.start_loop();
  const auto settled = [](const nlohmann::json& p) {
    if (p["in_flight"] != 0 || p["jobs"].size() != 2) return false;
    for (const auto& j : p["jobs"])
      if (j["state"] != "done") return false;
    return true;
  };
  ASSERT_TRUE(rig.emitter->wait_for("upload://progress", [&](const auto& ev) {
    return !ev.empty() && settled(ev.back().payload) && ev.back().payload["speed_mbps"] == 0.0;
  }));
}

// Sixteen uploads at once, a quarter of them in parts: every byte each one sends counts. The
// engine's clock is held while they run, so two (held) seconds later the figure is exactly the
// bytes they moved over those two seconds; after the hold it reads 0.
TEST(UploadLoop, TheSpeedIsTheRateOfTheBytesOfEveryRunningUpload) {
  Timings t = fast_timings();
  t.single_put_limit = 64 * 1024;
  t.speed_hold = 5s;
  Rig rig(t, 16);
  test::fake::set_upload_settings(rig.platform, {true, 64 * 1024});
  auto clock = std::make_shared<HeldClock>();
  rig.engine->stop();
  rig.engine = std::make_shared<Engine>(rig.db, rig.api, rig.emitter, t, 16, clock);
  rig.engine->set_signed_in(true);
  std::uint64_t total = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const bool parts = i % 4 == 0;
    const std::uint64_t size = parts ? 200 * 1024 : 40 * 1024 + i;
    rig.queue(rig.file("s" + std::to_string(i) + (parts ? ".mp4" : ".jpg"), size, i + 1));
    total += size;
  }
  rig.start_loop();
  ASSERT_TRUE(rig.wait_settled());
  for (const auto& j : rig.db->list_jobs()) EXPECT_EQ(j.state, "done") << j.filename;
  EXPECT_EQ(test::fake::completed_media(rig.platform, "s0.mp4").size(), 1u);
  clock->advance(2s);
  EXPECT_NEAR(rig.engine->speed_mbps(), static_cast<double>(total) / 1048576.0 / 2.0, 1e-9);
  clock->advance(3s);
  EXPECT_EQ(rig.engine->speed_mbps(), 0.0);
}

TEST(UploadLoop, TwoEventsQueuedTogetherProgressSideBySide) {
  Rig rig(fast_timings(), 2);
  for (int i = 0; i < 8; ++i) rig.queue(rig.file("a" + std::to_string(i) + ".jpg", 500), "ev-a");
  for (int i = 0; i < 8; ++i) rig.queue(rig.file("b" + std::to_string(i) + ".jpg", 500), "ev-b");
  std::vector<Answer> slow(16, Answer::delayed(30ms));
  rig.platform.script_storage("PUT", "/objects/*", slow);
  rig.start_loop();
  ASSERT_TRUE(rig.wait_settled());
  // Within the first half of the upload-URL requests both events have had their turn about equally.
  const auto asked = rig.platform.requests("POST", "/events/{}/media/upload-url");
  ASSERT_EQ(asked.size(), 16u);
  int a = 0;
  for (std::size_t i = 0; i < 8; ++i) a += asked[i].path.find("/events/ev-a/") != std::string::npos;
  EXPECT_GE(a, 3);
  EXPECT_LE(a, 5);
}

TEST(UploadLoop, RandomFaultsEndEveryFileDoneOrFailedWithItsError) {
  api::Timings at = fast_api_timings();
  at.stall_tick = 50ms;
  at.stall_while_sending = 300ms;
  at.stall_awaiting_answer = 300ms;
  Timings t = fast_timings();
  t.single_put_limit = 12000;  // the larger files go in parts of 8 KiB
  Rig rig(t, 8, at);
  test::fake::set_upload_settings(rig.platform, {true, 8192});
  std::mt19937 rng(7);
  std::map<std::string, std::string> sha_by_name;
  for (int i = 0; i < 200; ++i) {
    const auto name = "f" + std::to_string(i) + (i % 5 == 0 ? ".mp4" : ".jpg");
    const auto path = rig.file(name, rng() % 20000, static_cast<unsigned>(i));
    sha_by_name[name] = file_sha256(path);
    rig.queue(path, i % 2 ? "ev-odd" : "ev-even");
  }
  auto faults = [&](std::size_t n) {
    std::vector<Answer> out;
    for (std::size_t i = 0; i < n; ++i) {
      switch (rng() % 24) {
        case 0: out.push_back(Answer::json(500, {{"detail", "injected"}})); break;
        case 1: out.push_back(Answer::json(429, {{"detail", "slow down"}}).retry_after("0")); break;
        case 2: out.push_back(Answer::dropped()); break;
        case 3: out.push_back(Answer::delayed(400ms)); break;  // a stall
        default: out.push_back(Answer::delayed(0ms));
      }
    }
    return out;
  };
  rig.platform.script("POST", "/events/{}/media/upload-url", faults(400));
  rig.platform.script("POST", "/events/{}/media/{}/complete", faults(400));
  rig.platform.script("POST", "/events/{}/media/multipart/{}/complete", faults(100));
  rig.platform.script_storage("PUT", "/objects/*", faults(800));
  rig.start_loop();
  // A hang guard, not a speed check: under the sanitizers on a saturated machine 200 files with
  // injected stalls and retries have taken 160 s.
  ASSERT_TRUE(rig.wait_settled(450s));

  std::size_t done = 0;
  for (const auto& j : rig.db->list_jobs()) {
    if (j.state == "done") {
      ++done;
      const auto stored = test::fake::completed_media(rig.platform, j.filename);
      ASSERT_EQ(stored.size(), 1u) << j.filename;
      EXPECT_EQ(stored[0].sha256, sha_by_name[j.filename]);
    } else {
      EXPECT_EQ(j.state, "failed");
      ASSERT_TRUE(j.error) << j.filename;
      EXPECT_FALSE(j.error->empty());
    }
  }
  EXPECT_GE(done, 190u);
  // The page's last event shows the settled queue.
  ASSERT_TRUE(rig.emitter->wait_for("upload://progress", [](const auto& ev) {
    if (ev.empty() || ev.back().payload["in_flight"] != 0) return false;
    for (const auto& j : ev.back().payload["jobs"])
      if (j["state"] == "pending" || j["state"] == "uploading") return false;
    return true;
  }));
  const auto last = rig.emitter->events("upload://progress").back().payload;
  std::size_t done_in_event = 0;
  for (const auto& j : last["jobs"]) done_in_event += j["state"] == "done";
  EXPECT_EQ(done_in_event, done);
}

}  // namespace
}  // namespace qv::upload::testing
