// What object storage answers a single upload's PUT, and what the job makes of it: an answer that
// stops after its headers, a portal's page in its place, no answer at all.
#include "catalog/catalog_fixture.h"
#include "upload/rig.h"

namespace qv::upload::testing {
namespace {

TEST(UploadStorageAnswer, AnAnswerThatStopsAfterItsHeadersParksTheJobForARetry) {
  api::Timings at = fast_api_timings();
  at.stall_tick = 50ms;
  at.stall_while_sending = 300ms;
  Rig rig(fast_timings(), 1, at);
  const auto path = rig.file("a.jpg", 64 * 1024);
  const auto id = rig.queue(path);
  // The storage reads the whole PUT, answers "200 OK" announcing 50 bytes, and sends nothing more
  // (for 10 s, far past the limit).
  rig.platform.script_storage("PUT", "/objects/*",
                              {test::Answer::text(200, std::string(50, 'x')).stall_body_after(0, 10s)});
  ASSERT_TRUE(rig.run_one());
  auto job = rig.job(id);
  EXPECT_EQ(job.state, "pending");
  EXPECT_EQ(job.pct, 0);
  EXPECT_EQ(job.error, "transient: transfer stalled: no progress for 0s after 0 of 50 bytes of the answer");
  EXPECT_EQ(rig.engine->in_flight(), 0u);
  EXPECT_EQ(rig.engine->upload_slots().available(), 1u) << "the slot is free for the next job";

  // The retry (due at once with the test's delays) sends the file again and completes.
  ASSERT_TRUE(rig.run_one());
  job = rig.job(id);
  EXPECT_EQ(job.state, "done") << job.error.value_or("");
  EXPECT_TRUE(stored_once(rig.platform, "a.jpg", path));
}

std::size_t media_records(test::FakePlatform& p, const std::string& filename) {
  std::size_t n = 0;
  for (const auto& m : test::fake::media(p)) n += m.filename == filename ? 1 : 0;
  return n;
}

// A venue's login page answers the storage PUT 200 and keeps nothing: the platform's completion
// says the object is not there, and the next attempt sends the file again, to the same upload URL.
// Once the attempts are spent the job fails, and "Retry" starts from what storage holds.
TEST(UploadStorageAnswer, APortalsAnswerToThePutIsFollowedByTheFileOnceTheNetworkIsFine) {
  for (const int portal_answers : {1, 7}) {
    SCOPED_TRACE(std::to_string(portal_answers) + " PUTs answered by the portal");
    Rig rig;
    const auto path = rig.file("a.jpg", 64 * 1024);
    const auto id = rig.queue(path);
    const auto portal = test::Answer::text(200, "<html>Welcome to the hotel</html>", "text/html");
    rig.platform.script_storage("PUT", "/objects/*", std::vector<test::Answer>(portal_answers, portal));
    for (int attempt = 0; attempt < portal_answers; ++attempt) ASSERT_TRUE(rig.run_one());
    auto job = rig.job(id);
    EXPECT_EQ(job.state, portal_answers == 7 ? "failed" : "pending");
    EXPECT_EQ(job.error, "transient: the platform holds none of the file's bytes (object not uploaded) \u2014 they are "
                         "sent again");
    if (portal_answers == 7) {
      EXPECT_EQ(rig.db->retry_failed(), 1u);
    }

    ASSERT_TRUE(rig.run_one());
    job = rig.job(id);
    EXPECT_EQ(job.state, "done") << job.error.value_or("");
    EXPECT_TRUE(stored_once(rig.platform, "a.jpg", path));
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 1u) << "one upload URL for every PUT";
    EXPECT_EQ(media_records(rig.platform, "a.jpg"), 1u);
  }
}

// Storage that cannot be reached for a while: every attempt sends to the upload URL granted
// first, leaving the platform no media record it never completes.
TEST(UploadStorageAnswer, AttemptsKeepTheirUploadUrlAndMediaRecordWhileTheUrlIsValid) {
  Rig rig;
  const auto path = rig.file("a.jpg", 64 * 1024);
  const auto id = rig.queue(path);
  const auto unreached = test::Answer::dropped().stall_body(1ms);  // reset before the body is read
  rig.platform.script_storage("PUT", "/objects/*", {unreached, unreached, unreached});
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(rig.run_one());
    ASSERT_EQ(rig.job(id).state, "pending") << rig.job(id).error.value_or("");
  }
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 1u);
  EXPECT_EQ(media_records(rig.platform, "a.jpg"), 1u);
  EXPECT_TRUE(stored_once(rig.platform, "a.jpg", path));
}

// The kept upload URL goes on serving while its lifetime (X-Amz-Date + X-Amz-Expires) has more
// than a minute left; after that the next attempt asks for a new one.
TEST(UploadStorageAnswer, AKeptUploadUrlIsSignedAgainOnlyOnceItsLifeIsOver) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t signed_at = 1577836800;  // 20200101T000000Z
  const struct {
    const char* name;
    std::int64_t seconds_left;
    std::size_t upload_urls;
  } cases[] = {
      {"hours left", 3 * 3600, 1},
      {"half a minute left", 30, 2},
      {"expired", -60, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const auto path = rig.file("a.jpg", 64 * 1024);
    const auto id = rig.queue(path);
    rig.platform.script_storage("PUT", "/objects/*", {test::Answer::dropped().stall_body(1ms)});
    ASSERT_TRUE(rig.run_one());
    ASSERT_EQ(rig.job(id).state, "pending") << rig.job(id).error.value_or("");
    catalog::test::Raw(rig.dir / "catalog.sqlite")
        .exec("UPDATE upload_jobs SET put_unanswered = 0, upload_url = upload_url || "
              "'&X-Amz-Date=20200101T000000Z&X-Amz-Expires=" +
              std::to_string(now - signed_at + c.seconds_left) + "'");
    ASSERT_TRUE(rig.run_one());
    EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), c.upload_urls);
    EXPECT_TRUE(stored_once(rig.platform, "a.jpg", path));
  }
}

}  // namespace
}  // namespace qv::upload::testing
