// Answers lost on the way back, for every call of an upload: cut after their headers, or the
// connection reset once the call took effect. No job fails for it, and what the platform or the
// storage did is never done twice: every file ends stored once, its bytes sent once.
#include "upload/rig.h"

namespace qv::upload::testing {
namespace {

using test::Answer;

std::size_t storage_puts(test::FakePlatform& p, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& r : p.storage_requests())
    if (r.method == "PUT" && r.path.rfind(prefix, 0) == 0) ++n;
  return n;
}

TEST(UploadLostAnswers, AnAnswerLostAfterItsCallTookEffectIsAskedAgainAndNothingIsStoredTwice) {
  const struct {
    const char* name;
    bool multipart;
    bool storage;
    const char* route;
    std::size_t max_puts;  // of the file's bytes or of each part
  } rows[] = {
      {"upload URL", false, false, "/events/{}/media/upload-url", 1},
      {"storage PUT", false, true, "/objects/*", 1},
      {"completion", false, false, "/events/{}/media/{}/complete", 1},
      {"multipart create", true, false, "/events/{}/media/multipart/create", 1},
      {"part URL", true, false, "/events/{}/media/multipart/{}/part-url", 1},
      {"part PUT", true, true, "/objects/parts/*", 2},
      {"multipart completion", true, false, "/events/{}/media/multipart/{}/complete", 1},
  };
  for (const auto& row : rows) {
    for (const bool reset : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (reset ? ", reset" : ", cut"));
      Timings t = fast_timings();
      t.single_put_limit = kMiB;
      Rig rig(t);
      test::fake::set_upload_settings(rig.platform, {true, 512 * 1024});
      const auto path = rig.file(row.multipart ? "v.mp4" : "p.jpg", row.multipart ? kMiB + 1 : 5000);
      const auto id = rig.queue(path);
      // The route's own answer, half its body sent; storage answers a PUT with no body, so there
      // the connection goes in place of the answer.
      Answer lost = row.storage ? Answer::taken_then_dropped() : Answer::delayed(0ms);
      if (!row.storage) reset ? lost.reset_body_after(8) : lost.cut_body_after(8);
      if (row.storage)
        rig.platform.script_storage("PUT", row.route, {lost});
      else
        rig.platform.script("POST", row.route, {lost});

      for (int attempt = 0; attempt < 3 && rig.job(id).state != "done"; ++attempt) {
        ASSERT_TRUE(rig.run_one());
        ASSERT_NE(rig.job(id).state, "failed") << rig.job(id).error.value_or("");
      }
      EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
      const auto stored = test::fake::completed_media(rig.platform, row.multipart ? "v.mp4" : "p.jpg");
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].sha256, file_sha256(path));
      const std::size_t parts = row.multipart ? 3 : 1;
      const auto puts = storage_puts(rig.platform, "/objects/");
      EXPECT_GE(puts, parts);
      EXPECT_LE(puts, parts - 1 + row.max_puts) << "only a PUT whose answer was lost may go again";
    }
  }
}

// A video whose completion took effect but whose answer was lost, each time until its attempts
// are spent: the job fails, and "Retry" asks for the completion again instead of sending the
// video whole a second time.
TEST(UploadLostAnswers, RetryAfterLostCompletionsAsksAgainAndSendsNoPart) {
  Timings t = fast_timings();
  t.single_put_limit = kMiB;
  Rig rig(t);
  test::fake::set_upload_settings(rig.platform, {true, 512 * 1024});
  const auto path = rig.file("v.mp4", kMiB + 1);
  const auto id = rig.queue(path);
  std::vector<Answer> lost(7, Answer::delayed(0ms));
  for (auto& a : lost) a.reset_body_after(4);
  rig.platform.script("POST", "/events/{}/media/multipart/{}/complete", lost);
  for (int attempt = 0; attempt < 7; ++attempt) ASSERT_TRUE(rig.run_one());
  ASSERT_EQ(rig.job(id).state, "failed");
  EXPECT_EQ(rig.job(id).error.value_or("").rfind("network error: ", 0), 0u) << rig.job(id).error.value_or("");
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/abort"), 0u);

  ASSERT_EQ(rig.db->retry_failed(), 1u);
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
  EXPECT_EQ(storage_puts(rig.platform, "/objects/parts/"), 3u) << "each part once";
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/create"), 1u);
  const auto stored = test::fake::completed_media(rig.platform, "v.mp4");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sha256, file_sha256(path));
  EXPECT_EQ(stored[0].completion_calls, 8) << "the first completion and its seven repeats, each answered alike";
}

}  // namespace
}  // namespace qv::upload::testing
