// A single upload whose object-storage answer stops after its headers: the attempt ends as a
// stalled transfer and the job waits for a retry, as after a dropped connection, instead of
// holding its upload slot for good.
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
  const auto stored = test::fake::completed_media(rig.platform, "a.jpg");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sha256, file_sha256(path));
}

}  // namespace
}  // namespace qv::upload::testing
