/*
 * Pins down, in tables of errors and expected results, what follows a failed upload attempt:
 * whether it is retried, whether it counts as having reached anyone, and how many seconds pass
 * before the next one. The error's kind and status settle the first two; the wait comes from the
 * answer's body or the attempt number.
 */
#include "upload/retry.h"

#include <gtest/gtest.h>

namespace qv::upload {
namespace {

// `unreached`: the attempt reached no one (nothing left, or the network answered in the
// platform's place), so it spends no retry.
TEST(UploadRetry, WhichErrorsAreRetriedAndWhichNeverReachedAnyone) {
  using F = AppError::HttpFailure;
  // Among platform answers 429 and the 5xx range are retried; 599 and 600 mark its upper edge. A
  // failure while sending is not `unreached`, since the request may have got through. An http
  // error without a failure kind is not retried.
  const struct {
    AppError error;
    bool retry;
    bool unreached;
  } cases[] = {
      {AppError::transient("transfer stalled"), true, false},
      {AppError::http("timed out", F::Timeout), true, false},
      {AppError::http("refused", F::Connect), true, true},
      {AppError::http("reset once the request went out", F::Send), true, false},
      {AppError::http("reset after the answer's headers", F::Cut), true, false},
      {AppError::http("a login page answered", F::Intercepted), true, true},
      {AppError::http("bad answer"), false, false},
      {AppError::backend(429, "{}"), true, false},
      {AppError::backend(500, ""), true, false},
      {AppError::backend(502, ""), true, false},  // an answer, if only of a gateway
      {AppError::backend(599, ""), true, false},
      {AppError::backend(404, ""), false, false},
      {AppError::backend(403, ""), false, false},
      {AppError::backend(600, ""), false, false},
      {AppError::auth_expired(), false, false},
      {AppError::forbidden("no"), false, false},
      {AppError::io("gone"), false, false},
      {AppError::db("locked"), false, false},
      {AppError::msg("S3 UploadPart response missing ETag"), false, false},
  };
  // Both questions are asked of each error, and its debug text names the row that fails.
  for (const auto& c : cases) {
    EXPECT_EQ(is_retryable(c.error), c.retry) << c.error.debug();
    EXPECT_EQ(never_reached(c.error), c.unreached) << c.error.debug();
  }
}

TEST(UploadRetry, DelayFromThePlatformHintOrTheBackoff) {
  // A whole, non-negative hint is kept within 1 to 300 s, so 0 gives 1 and 900 gives 300. The one
  // under "detail" wins, and the top-level one serves when that is unusable. Otherwise the wait is
  // 5 s doubled per attempt, up to 300: attempt 5 gives 160, attempt 6 would give 320 and is cut
  // to 300, and attempt 40 must not overflow.
  const struct {
    std::string body;
    std::uint32_t attempt;
    std::uint64_t secs;
  } cases[] = {
      {R"({"detail":{"retry_after_seconds":0}})", 0, 1},
      {R"({"detail":{"retry_after_seconds":900}})", 0, 300},
      {R"({"detail":{"retry_after_seconds":-5}})", 0, 5},
      {R"({"detail":{"retry_after_seconds":2.5}})", 1, 10},
      {R"({"detail":{"retry_after_seconds":"30"}})", 2, 20},
      {R"({"retry_after_seconds":12})", 0, 12},
      {R"({"detail":{"retry_after_seconds":7},"retry_after_seconds":12})", 0, 7},
      {R"({"detail":"busy","retry_after_seconds":12})", 0, 12},
      {R"({"detail":{"retry_after_seconds":-1},"retry_after_seconds":12})", 0, 12},
      {"not json", 3, 40},
      {"", 4, 80},
      {"{}", 5, 160},
      {"{}", 6, 300},
      {"{}", 40, 300},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retry_delay_secs(AppError::backend(503, c.body), c.attempt), c.secs) << c.body << " #" << c.attempt;
  // With no answer to read, the attempt number alone decides: 5 s for attempt 0.
  EXPECT_EQ(retry_delay_secs(AppError::transient("x"), 0), 5u);
  // Only platform answers carry a hint.
  EXPECT_EQ(retry_delay_secs(AppError::msg(R"({"retry_after_seconds":12})"), 1), 10u);
}

}  // namespace
}  // namespace qv::upload
