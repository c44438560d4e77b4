// Plugin tokens and camera passwords come back in answers; no log line may carry them, even with
// every target at trace.
#include "runtime/log.h"
#include "data/fixture.h"

namespace qv::test {
namespace {

class DataSecrets : public DataFixture {};

TEST_F(DataSecrets, AnswersWithSecretsLeaveNoTraceInTheLog) {
  // Trace lets the most detailed lines through, and the stderr sink puts them where the capture
  // below can read them.
  log::reinit_for_tests("trace", log::Sink::Stderr);
  // The three answers share the marker SECRET, so one search covers the token, the camera password
  // and the body of a failed request.
  platform_.script("POST", "/photographer/plugin-tokens",
                   {Answer::text(201, R"({"id":1,"token":"qvp_SECRET_TOKEN"})", "application/json")});
  platform_.script("POST", "/events/{}/camera-sessions",
                   {Answer::text(201, R"({"ftp":{"password":"cam_SECRET_PASS"}})", "application/json")});
  platform_.script("GET", "/photographer/plugin-tokens",
                   {Answer::text(500, R"({"token":"qvp_SECRET_FAIL"})", "application/json")});

  testing::internal::CaptureStderr();
  const Reply created = call("plugin_token_create", R"({"label":"Laptop","actingPhotographerId":"ph-1"})");
  const Reply session = call("camera_session_create", R"({"eventId":"ev-1"})");
  const Reply failed = call("plugin_tokens_list", "{}");
  const std::string logged = testing::internal::GetCapturedStderr();
  // Logging is reset before the first ASSERT, which would leave the test early and keep trace on
  // for later tests.
  log::reinit_for_tests("", log::Sink::Stderr);

  ASSERT_TRUE(created.ok) << created.text;
  // The caller does get the token, so its absence from the log isn't due to a lost answer.
  EXPECT_NE(created.text.find("qvp_SECRET_TOKEN"), std::string::npos);
  ASSERT_TRUE(session.ok) << session.text;
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
}

}  // namespace
}  // namespace qv::test
