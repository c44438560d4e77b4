// One attempt at a time against the fake platform: which transfer a file takes, what is stored,
// and where each failure leaves the job.
#include <gtest/gtest.h>

#include "catalog/catalog_fixture.h"
#include "upload/rig.h"
#include "runtime/threads.h"
#include "support/thread_refusals.h"
#include "upload/transfers.h"

namespace qv::upload::testing {
namespace {

using test::Answer;

// Multipart above 1 MiB, so that failure cases need no large files.
Timings small_multipart() {
  // The limit itself still counts as small: with the default limit a file of 64 MiB goes in one
  // request and 64 MiB + 1 in parts. Here kMiB + 1 is therefore the smallest file that is split,
  // the size many multipart tests below use.
  Timings t = fast_timings();
  t.single_put_limit = kMiB;
  return t;
}

// Counts the PUTs storage saw since the log was last cleared, whatever their answer, so refused
// and repeated ones are included. rfind(prefix, 0) can match only at position 0, which makes it a
// starts-with test; "/objects/" thus counts whole objects and parts alike.
std::size_t storage_puts(test::FakePlatform& p, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& r : p.storage_requests())
    if (r.method == "PUT" && r.path.rfind(prefix, 0) == 0) ++n;
  return n;
}

TEST(UploadTransfer, EachSizeTakesItsPathAndStoresTheFileExactly) {
  // The last two rows stand on either side of the default limit: 64 MiB is the largest file sent
  // in one request, and one byte more makes it multipart. The empty file is sent and completed
  // like the others.
  const struct {
    std::uint64_t size;
    bool multipart;
  } cases[] = {{0, false}, {1, false}, {64 * kMiB, false}, {64 * kMiB + 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // A fresh rig for each size keeps the requests and stored files of one case out of the counts
    // of the next.
    Rig rig;
    test::fake::set_upload_settings(rig.platform, {true, 16 * kMiB});
    const auto path = rig.file("f.jpg", c.size, static_cast<unsigned>(c.size));
    const auto id = rig.queue(path);
    ASSERT_TRUE(rig.run_one());
    const auto job = rig.job(id);
    EXPECT_EQ(job.state, "done") << job.error.value_or("");
    EXPECT_EQ(job.pct, 100);
    const auto stored = test::fake::completed_media(rig.platform, "f.jpg");
    // The ASSERT guards the stored[0] reads below and also shows that the file was completed once,
    // not twice.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].multipart, c.multipart);
    EXPECT_EQ(stored[0].size, c.size);
    EXPECT_EQ(stored[0].sha256, file_sha256(path));
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/create"), c.multipart ? 1u : 0u);
    if (c.multipart) {
      // 64 MiB + 1 in parts of 16 MiB gives four full parts and a fifth of a single byte.
      EXPECT_EQ(storage_puts(rig.platform, "/objects/parts/"), 5u);
    }
  }
}

TEST(UploadTransfer, SinglePutSendsTheHeadersAndQueryTheStorageAndPlatformExpect) {
  Rig rig;
  // The 42 comes back as album_id=42 in the completion request below, and the 3000 bytes as
  // Content-Length and file_size.
  const auto id = rig.queue(rig.file("a.mov", 3000), "ev-1", 42);
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "done");
  const auto puts = rig.platform.storage_requests();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].header("Content-Type"), "video/quicktime");
  EXPECT_EQ(puts[0].header("Content-Length"), "3000");
  EXPECT_EQ(puts[0].header("Cache-Control"), "public, max-age=2592000, immutable");
  // The token for the platform must stay out of the request to storage: a presigned address
  // carries its own authorization in its query, and S3 refuses a request that brings a second
  // kind.
  EXPECT_FALSE(puts[0].header("Authorization"));
  const auto presign = rig.platform.requests("POST", "/events/{}/media/upload-url");
  ASSERT_EQ(presign.size(), 1u);
  EXPECT_EQ(presign[0].query("media_type"), "video");
  EXPECT_EQ(presign[0].query("extension"), "mov");
  EXPECT_EQ(presign[0].query("original_filename"), "a.mov");
  const auto done = rig.platform.requests("POST", "/events/{}/media/{}/complete");
  ASSERT_EQ(done.size(), 1u);
  // Looking for the text from the question mark on pins the order and the start of the query; a
  // parameter put before file_size would fail this as well.
  EXPECT_NE(done[0].target.find("?file_size=3000&total_count=1&album_id=42"), std::string::npos) << done[0].target;
}

TEST(UploadTransfer, MultipartFallsBackToTheSingleRequestWithoutMultipartRoutes) {
  Rig rig;
  // With multipart switched off on the platform, a file one byte over the limit, which would
  // otherwise be split, has to go through as one PUT. The answer must not fail the job.
  test::fake::set_upload_settings(rig.platform, {false, 16 * kMiB});
  const auto path = rig.file("big.mp4", 64 * kMiB + 1);
  const auto id = rig.queue(path);
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "done");
  const auto stored = test::fake::completed_media(rig.platform, "big.mp4");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].multipart);
  EXPECT_EQ(stored[0].sha256, file_sha256(path));
}

// A failure scripted into one request; where the job stands after the attempt.
struct FailureRow {
  const char* name;
  // Runs after the file is queued and before the attempt, so it can only change what the platform
  // or storage answers, not what was queued.
  std::function<void(Rig&)> script;
  const char* state;
  std::uint8_t pct;
  // Compared as a prefix, so a row can leave out the tail of a message that varies or does not
  // matter.
  const char* error_prefix;  // nullptr: no error
  int retries_spent = -1;     // -1: not looked at
};

// Checks the state a job was left in by one attempt. It reads the job afresh, so it has to be
// called after run_one().
void expect_row(Rig& rig, const std::string& id, const FailureRow& row) {
  const auto job = rig.job(id);
  EXPECT_EQ(job.state, row.state) << job.error.value_or("");
  EXPECT_EQ(job.pct, row.pct);
  if (row.retries_spent >= 0) {
    // The retry count is read from the catalog's database file itself. Raw hands the column back
    // as text, hence the comparison with to_string().
    catalog::test::Raw raw(rig.dir / "catalog.sqlite");
    EXPECT_EQ(raw.job(id, "retry_count"), std::to_string(row.retries_spent));
  }
  if (row.error_prefix) {
    // ASSERT leaves only this function, not the calling test; it is here so that the next line
    // does not dereference an empty optional.
    ASSERT_TRUE(job.error) << row.name;
    EXPECT_EQ(job.error->rfind(row.error_prefix, 0), 0u) << *job.error;
  } else {
    EXPECT_FALSE(job.error) << *job.error;
  }
}

// Object storage's error documents, as S3 writes them.
constexpr const char* kAccessDenied =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code><Message>Access Denied</Message>"
    "<RequestId>R1</RequestId></Error>";
// Carries the same Code as kAccessDenied, so the code alone cannot tell the two apart. The
// difference decides the outcome: a plain refusal fails the job, while an expired address leaves
// it pending for another attempt.
constexpr const char* kExpired =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code><Message>Request has expired</Message>"
    "<X-Amz-Expires>900</X-Amz-Expires><Expires>2026-01-01T00:15:00Z</Expires><ServerTime>2026-01-01T02:00:00Z</ServerTime>"
    "</Error>";

TEST(UploadTransfer, SingleRequestFailuresEndInTheirDocumentedState) {
  // The lambdas in the rows capture these two strings by reference, so they must be declared
  // before the rows and outlive the loop that runs them.
  const std::string presign = "/events/{}/media/upload-url";
  const std::string complete = "/events/{}/media/{}/complete";
  // A Retry-After header ends up in the stored error as retry_after_seconds. Where detail is an
  // object it goes inside it (the 429 row, 7); where detail is plain text it stands beside it (the
  // 503 row, 30).
  const FailureRow rows[] = {
      {"upload URL refused", [&](Rig& r) { r.platform.script("POST", presign, {Answer::json(404, {{"detail", "no event"}})}); },
       "failed", 0, "backend 404: "},
      {"upload URL 500", [&](Rig& r) { r.platform.script("POST", presign, {Answer::json(500, {{"detail", "oops"}})}); },
       "pending", 0, "backend 500: "},
      {"upload URL 429 carries the hint",
       [&](Rig& r) { r.platform.script("POST", presign, {Answer::json(429, {{"detail", {{"code", "slow"}}}}).retry_after("7")}); },
       "pending", 0, R"(backend 429: {"detail":{"code":"slow","retry_after_seconds":7}})"},
      {"upload URL answer unreadable", [&](Rig& r) { r.platform.script("POST", presign, {Answer::json(200, {{"media_id", "x"}})}); },
       "failed", 0, "network error: error decoding response body"},
      {"storage refuses", [](Rig& r) { r.platform.script_storage("PUT", "/objects/*", {Answer::text(403, "<Error>expired</Error>")}); },
       "failed", 0, "backend 403: <Error>expired</Error>"},
      {"storage refuses with its error document",
       [](Rig& r) {
         // The XML document is expected back in the platform's JSON shape, with only its code and
         // message. The plain "<Error>expired</Error>" of the row before has neither element and
         // is kept as it came.
         r.platform.script_storage("PUT", "/objects/*", {Answer::text(403, kAccessDenied, "application/xml")});
       },
       "failed", 0, R"(backend 403: {"detail":{"code":"AccessDenied","message":"Access Denied"}})"},
      {"storage says the upload URL expired",
       [](Rig& r) { r.platform.script_storage("PUT", "/objects/*", {Answer::text(403, kExpired, "application/xml")}); },
       "pending", 0, "transient: the upload address expired before the file reached storage (Request has expired)"},
      {"storage drops the connection once it read the file",
       [](Rig& r) { r.platform.script_storage("PUT", "/objects/*", {Answer::dropped()}); }, "pending", 0,
       "network error: Storage took the file but never answered (", 1},

      {"completion 503", [&](Rig& r) { r.platform.script("POST", complete, {Answer::json(503, {{"detail", "busy"}}).retry_after("30")}); },
       "pending", 0, R"(backend 503: {"detail":"busy","retry_after_seconds":30})"},
      {"completion answer unreadable",
       [&](Rig& r) { r.platform.script("POST", complete, {Answer::text(200, "{\"media_id\":", "application/json")}); },
       "pending", 0, "transient: the answer to the completion could not be read"},
      {"completion answered by a web page", [&](Rig& r) { r.platform.script("POST", complete, {Answer::text(200, "<html>")}); },
       "pending", 0, "network error: not the platform's answer: a web page answered in its place (HTTP 200)", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    const auto id = rig.queue(rig.file("p.jpg", 5000));
    // A scripted answer is used for one matching request and then gone; later requests get the
    // fake's own answer. Each row therefore breaks exactly one request of its attempt.
    row.script(rig);
    ASSERT_TRUE(rig.run_one());
    // The rows failing at the completion expect pct 0 too, although the bytes are in storage by
    // then: a job that waits or has failed does not show the progress of its last attempt.
    expect_row(rig, id, row);
  }
}

// Answers of the network in the platform's or storage's place (a venue's login page, a proxy's or
// gateway's page, a redirect to a portal): the job waits as for an outage, spending no retry and
// keeping none of the page, and goes on once the network lets it through.
TEST(UploadTransfer, ALoginPageOrProxyInThePlatformsPlaceSpendsNoRetry) {
  const std::string presign = "/events/{}/media/upload-url";
  const std::string complete = "/events/{}/media/{}/complete";
  // The page holds text that would be easy to spot in an error. The messages expected below name
  // only the kind of answer and its HTTP status.
  const std::string page = "<!DOCTYPE html>\n<html><body><form action=\"/login\">Sign in to Hall Wi-Fi</form></body></html>";
  const struct {
    const char* name;
    std::function<void(Rig&)> script;
    const char* error;
  } rows[] = {
      {"a login page answers 200", [&](Rig& r) { r.platform.script("POST", presign, {Answer::text(200, page, "text/html")}); },
       "network error: not the platform's answer: a web page answered in its place (HTTP 200)"},
      {"a redirect to a login page",
       [&](Rig& r) {
         r.platform.script("POST", presign, {Answer::text(302, "", "text/plain").header("Location", "http://portal.venue.test/login")});
       },
       "network error: not the platform's answer: redirected to portal.venue.test (HTTP 302)"},
      {"a page refusing the API", [&](Rig& r) { r.platform.script("POST", presign, {Answer::text(403, page, "text/html")}); },
       "network error: not the platform's answer: a web page answered in its place (HTTP 403)"},
      {"a gateway's page for the completion",
       [&](Rig& r) { r.platform.script("POST", complete, {Answer::text(502, "<html><h1>502 Bad Gateway</h1></html>", "text/html")}); },
       "network error: not the platform's answer: a web page answered in its place (HTTP 502)"},
      {"a page refusing storage",
       [&](Rig& r) { r.platform.script_storage("PUT", "/objects/*", {Answer::text(403, page, "text/html")}); },
       "network error: not storage's answer: a web page answered in its place (HTTP 403)"},
      {"a gateway's page in storage's place",
       [&](Rig& r) { r.platform.script_storage("PUT", "/objects/*", {Answer::text(504, page, "text/html")}); },
       "network error: not storage's answer: a web page answered in its place (HTTP 504)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    const auto path = rig.file("p.jpg", 5000);
    const auto id = rig.queue(path);
    row.script(rig);
    ASSERT_TRUE(rig.run_one());
    const auto job = rig.job(id);
    // Status codes that would fail the job when they come from the platform or storage, such as
    // 403, leave it pending here, because the HTML body shows that someone else answered.
    EXPECT_EQ(job.state, "pending");
    // Compared in full, not by prefix as in expect_row(): anything of the page appended to the
    // message would fail here.
    EXPECT_EQ(job.error, row.error);
    catalog::test::Raw raw(rig.dir / "catalog.sqlite");
    EXPECT_EQ(raw.job(id, "retry_count"), "0");
    // The one scripted answer is used up, so this attempt meets the fake itself, as a job does
    // once the network lets it through.
    ASSERT_TRUE(rig.run_one());
    EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
    const auto stored = test::fake::completed_media(rig.platform, "p.jpg");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].sha256, file_sha256(path));
  }
}

// Storage that reads every body and never answers may hold the object or not: each attempt is
// spent, and after the budget the job fails with what happened instead of sending it for ever.
TEST(UploadTransfer, StorageThatTakesEveryBodyAndNeverAnswersFailsTheJobAfterItsBudget) {
  Rig rig;
  const auto id = rig.queue(rig.file("p.jpg", 5000));
  // Eight dropped answers for the seven attempts expected: if the job were wrongly tried an eighth
  // time, that PUT would be dropped too and show up in the count instead of passing as a success.
  rig.platform.script_storage("PUT", "/objects/*", std::vector<Answer>(8, Answer::dropped()));
  // The first six attempts each leave the job pending and the seventh fails it: one first try and
  // six retries.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(rig.run_one());
    ASSERT_EQ(rig.job(id).state, "pending") << "attempt " << i + 1;
  }
  ASSERT_TRUE(rig.run_one());
  const auto job = rig.job(id);
  EXPECT_EQ(job.state, "failed");
  EXPECT_EQ(job.error.value_or("").rfind("network error: Storage took the file but never answered (", 0), 0u)
      << job.error.value_or("");
  // A failed job is no longer picked up, so run_one() finds nothing to do and returns false.
  EXPECT_FALSE(rig.run_one());
  EXPECT_EQ(storage_puts(rig.platform, "/objects/"), 7u);
}

TEST(UploadTransfer, AnExpiredUploadUrlIsRetriedWithAFreshOneAndTheFileStored) {
  Rig rig;
  const auto path = rig.file("late.jpg", 5000);
  const auto id = rig.queue(path);
  // One refusal only. The second PUT gets the fake's normal answer, so the job can finish on its
  // second attempt.
  rig.platform.script_storage("PUT", "/objects/*", {Answer::text(403, kExpired, "application/xml")});
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "pending");
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
  // Unlike a retry after a failed completion, which needs no new address, this one must ask again:
  // the bytes never reached storage and the old address will be refused for good.
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 2u) << "a new upload URL for the second PUT";
  const auto stored = test::fake::completed_media(rig.platform, "late.jpg");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sha256, file_sha256(path));
}

TEST(UploadTransfer, StalledPutIsAbandonedAndRetried) {
  // The store stops reading: the counter halts once the socket buffers are full.
  api::Timings at = fast_api_timings();
  // One second without progress ends the transfer, well before the 20 s for which storage stops
  // reading. The limit also appears in the message, as "no progress for 1s".
  at.stall_while_sending = 1s;
  Rig rig(fast_timings(), 4, at);
  // The file has to be far larger than what the socket buffers hold. A small one would be handed
  // to the kernel whole, and the sender would be waiting for an answer instead of stalling while
  // it sends.
  const auto id = rig.queue(rig.file("s.jpg", 32 * kMiB));
  rig.platform.script_storage("PUT", "/objects/*", {Answer::delayed(0ms).stall_body(20s)});
  ASSERT_TRUE(rig.run_one());
  const auto job = rig.job(id);
  EXPECT_EQ(job.state, "pending");
  ASSERT_TRUE(job.error);
  // The number of bytes sent before the stall depends on the buffers of the machine, so the text
  // before and after it is checked and the number left out. 33554432 is 32 MiB.
  EXPECT_EQ(job.error->rfind("transient: transfer stalled: no progress for 1s after ", 0), 0u) << *job.error;
  EXPECT_NE(job.error->find(" of 33554432 bytes"), std::string::npos) << *job.error;
}

// A part whose storage stops reading is ended by the stall guard of single uploads, not held for
// the part's whole time limit.
TEST(UploadTransfer, APartWhoseStorageStopsReadingIsEndedAsStalled) {
  Timings t = small_multipart();
  // Without retries inside the attempt, the first stalled part ends it and its message becomes the
  // job's error.
  t.part_retries = 0;
  // Kept far above the one second of the stall guard, so that the two limits cannot be confused:
  // an attempt ended by this one would not report a stall of 1s.
  t.part_put_timeout = 20s;
  api::Timings at = fast_api_timings();
  at.stall_while_sending = 1s;
  Rig rig(t, 4, at);
  test::fake::set_upload_settings(rig.platform, {true, 16 * kMiB});
  // 48 MiB makes exactly three parts of 16 MiB. With one byte more there would be a tiny fourth
  // part that fits into the socket buffers and never stalls.
  const auto id = rig.queue(rig.file("m.mp4", 48 * kMiB));  // whichever part stalls is large
  rig.platform.script_storage("PUT", "/objects/parts/*", {Answer::delayed(0ms).stall_body(600s)});
  ASSERT_TRUE(rig.run_one());
  // Lets go of the body still held for up to 600 s, so that the fake need not sit the stall out
  // after the attempt is over.
  rig.platform.end_stalls();
  const auto job = rig.job(id);
  EXPECT_EQ(job.state, "pending");
  EXPECT_EQ(job.error.value_or("").rfind("transient: transfer stalled: no progress for 1s after ", 0), 0u)
      << job.error.value_or("");
}

TEST(UploadTransfer, StoredBytesAreNeverSentTwice) {
  Rig rig;
  const auto path = rig.file("p.jpg", 5000);
  const auto id = rig.queue(path);
  // The completion fails after the PUT has succeeded. The second attempt has to remember that and
  // start at the completion: one upload URL, one PUT and two completions in all.
  rig.platform.script("POST", "/events/{}/media/{}/complete", {Answer::json(503, {{"detail", "busy"}})});
  ASSERT_TRUE(rig.run_one());
  ASSERT_EQ(rig.job(id).state, "pending");
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "done");
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/upload-url"), 1u);
  EXPECT_EQ(rig.platform.storage_requests().size(), 1u);
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/{}/complete"), 2u);
  EXPECT_EQ(test::fake::completed_media(rig.platform, "p.jpg").at(0).sha256, file_sha256(path));
}

// A 200 that is not the platform's (a login page, a proxy's) to the completion: the job is done
// only once the platform itself answers it, its bytes sent once.
TEST(UploadTransfer, AnUnreadableCompletionAnswerIsAskedAgainUntilThePlatformAnswers) {
  const struct {
    const char* name;
    // With the limit at 1 MiB, 5000 bytes take the single request and kMiB + 1 takes the multipart
    // path, so the same rig covers both completion routes.
    std::uint64_t size;
    const char* route;
  } cases[] = {
      {"single request", 5000, "/events/{}/media/{}/complete"},
      {"multipart", kMiB + 1, "/events/{}/media/multipart/{}/complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(small_multipart());
    test::fake::set_upload_settings(rig.platform, {true, 512 * 1024});
    const auto path = rig.file("u.mp4", c.size);
    const auto id = rig.queue(path);
    // Two answers with status 200 that say nothing about the upload: a web page and an empty body.
    // Taking the status alone as success would mark a job done that the platform never completed.
    rig.platform.script("POST", c.route, {Answer::text(200, "<html>Sign in to the Wi-Fi</html>", "text/html"),
                                          Answer::empty(200)});
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_TRUE(rig.run_one());
      EXPECT_EQ(rig.job(id).state, "pending") << rig.job(id).error.value_or("");
    }
    // The scripted answers stand in for the platform's own handling, so after two of them it has
    // still completed nothing.
    EXPECT_TRUE(test::fake::completed_media(rig.platform, "u.mp4").empty());
    ASSERT_TRUE(rig.run_one());
    EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
    const auto stored = test::fake::completed_media(rig.platform, "u.mp4");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].sha256, file_sha256(path));
    // kMiB + 1 in parts of 512 KiB is two full parts and one byte, so three PUTs; the small file
    // is one. The two repeated completions add none.
    EXPECT_EQ(rig.platform.storage_requests().size(), c.size > kMiB ? 3u : 1u) << "the bytes went once";
    EXPECT_EQ(rig.platform.count("POST", c.route), 3u);
  }
}

TEST(UploadTransfer, DuplicateReportedByThePlatformIsKept) {
  Rig rig;
  const auto id = rig.queue(rig.file("d.jpg", 10));
  // The platform reports the duplicate in a successful answer, so the job ends as done and carries
  // the mark beside its state, not as an error.
  rig.platform.script("POST", "/events/{}/media/{}/complete",
                      {Answer::json(200, {{"is_duplicate", true}, {"duplicate_of_media_id", 7}})});
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "done");
  EXPECT_TRUE(rig.job(id).duplicate);
}

TEST(UploadTransfer, LocalFileProblemsFailOrRetryTheJob) {
  {
    Rig rig;
    const auto path = rig.file("gone.jpg", 10);
    const auto id = rig.queue(path);
    // Removed after it was queued, so the attempt itself runs into the missing file. That fails
    // the job at once, whereas a file that changes while it is sent only makes it wait.
    std::filesystem::remove(path);
    ASSERT_TRUE(rig.run_one());
    EXPECT_EQ(rig.job(id).state, "failed");
    EXPECT_EQ(rig.job(id).error, "io error: No such file or directory (os error 2)");
  }
  {
    // The file grows while its bytes are on their way: the stored object is not completed.
    Rig rig;
    const auto path = rig.file("growing.jpg", 5000);
    const auto id = rig.queue(path);
    // Holding the answer back for 300 ms gives the writer time to append while the upload is still
    // under way.
    rig.platform.script_storage("PUT", "/objects/*", {Answer::delayed(300ms)});
    // The writer needs a thread of its own because run_one() blocks until the attempt ends. It
    // waits for the PUT to appear in the log, so the file cannot grow before the upload has begun.
    std::thread writer([&] {
      rig.platform.wait_for([](const auto& log) {
        for (const auto& r : log)
          if (r.method == "PUT") return true;
        return false;
      });
      std::ofstream(path, std::ios::app) << "more";
    });
    ASSERT_TRUE(rig.run_one());
    writer.join();
    const auto job = rig.job(id);
    EXPECT_EQ(job.state, "pending");
    // The four bytes of "more" turn 5000 into 5004. The job waits because the next attempt can
    // send the finished file.
    EXPECT_EQ(job.error, "transient: source file changed during upload (5000 \u2192 5004 bytes) \u2014 it was still "
                         "being written; will re-upload");
    // The completion must not be asked for: it would make an object that no longer matches the
    // file part of the event.
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/{}/complete"), 0u);
  }
}

// Saves new bytes over the file in place, as an editor does: same size, same inode.
void save_over(const std::string& path, unsigned seed) {
  // The new content gets the size of the old one, so a check that compares sizes alone would not
  // notice the change.
  const auto size = std::filesystem::file_size(path);
  const std::string tmp = path + ".new";
  make_file(tmp, size, seed);
  std::ifstream in(tmp, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Opened without O_TRUNC, so the file is never seen shorter than before. Renaming the temporary
  // file over it would be simpler but would give the path another inode.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  std::filesystem::remove(tmp);
}

TEST(UploadTransfer, AFileSavedOverWhileItIsSentIsNeverStoredTornAndGoesAgainWhole) {
  // Object storage stops reading at a gate until the file has been saved over: what the sender
  // reads after that comes from the new version. The small receive buffer keeps it from having
  // read the whole file ahead.
  const struct {
    const char* name;
    std::uint64_t size;
    const char* route;
    int gated;  // storage requests held at the gate
  } cases[] = {{"single request", 8 * kMiB, "/objects/*", 1}, {"multipart", kMiB + 1, "/objects/parts/*", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakePlatform::Options options;
    options.storage_receive_buffer = 64 * 1024;
    // The single request keeps the default limit, under which 8 MiB is not split. The multipart
    // case needs the small limit to split kMiB + 1, which gives five parts of at most 256 KiB;
    // four of them are held.
    Rig rig(c.gated == 1 ? fast_timings() : small_multipart(), 4, fast_api_timings(), options);
    test::fake::set_upload_settings(rig.platform, {true, 256 * 1024});
    const auto path = rig.file("clip.mp4", c.size, 1);
    const auto old_sha = file_sha256(path);
    const auto id = rig.queue(path);
    auto gate = std::make_shared<test::FakeGate>();
    std::vector<Answer> held;
    // Each held request stops after 16 KiB of its body, and they share one gate, so a single
    // open() lets them all go on.
    for (int i = 0; i < c.gated; ++i) held.push_back(Answer::delayed(0ms).hold_body_at(16 * 1024, gate));
    rig.platform.script_storage("PUT", c.route, held);
    std::thread editor([&] {
      if (gate->wait_arrived()) save_over(path, 2);
      // Opened even when wait_arrived() reports that no request came; otherwise a failure there
      // would leave held requests waiting and the test hanging.
      gate->open();
    });
    ASSERT_TRUE(rig.run_one());
    editor.join();
    const auto new_sha = file_sha256(path);
    // Shows that the file really was overwritten. Without it, an editor thread that did nothing
    // would make the checks below fail for a misleading reason.
    ASSERT_NE(new_sha, old_sha);
    auto job = rig.job(id);
    EXPECT_EQ(job.state, "pending");
    // Since the size is the same, the message names the size at which the file was rewritten, not
    // an old and a new one as for a file that grew.
    EXPECT_EQ(job.error, "transient: source file changed during upload (rewritten at " + std::to_string(c.size) +
                             " bytes) \u2014 it was saved again while it was sent; will re-upload");
    EXPECT_TRUE(test::fake::completed_media(rig.platform, "clip.mp4").empty());
    if (c.gated > 1) {
      // Parts of the old version must not be joined with parts of the new one, so the multipart
      // upload is given up and not kept for the next attempt.
      EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/abort"), 1u);
    }

    // The next attempt sends the new version whole.
    ASSERT_TRUE(rig.run_one());
    job = rig.job(id);
    EXPECT_EQ(job.state, "done") << job.error.value_or("");
    const auto stored = test::fake::completed_media(rig.platform, "clip.mp4");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].sha256, new_sha);
  }
}

TEST(UploadTransfer, ExpiredSessionParksTheJobAndSignsTheEngineOut) {
  Rig rig;
  const auto id = rig.queue(rig.file("e.jpg", 10));
  rig.platform.expire_access_tokens();
  rig.api->clear_direct_session();
  ASSERT_TRUE(rig.run_one());
  // An expired session is no fault of the file: the job stays pending, to go on after the next
  // sign-in, while the engine as a whole is signed out.
  EXPECT_EQ(rig.job(id).state, "pending");
  EXPECT_FALSE(rig.engine->is_signed_in());
  EXPECT_EQ(rig.emitter->count("auth://stale"), 1u);
  // The event carries an empty object, not null, and is sent once for the expired session.
  EXPECT_EQ(rig.emitter->events("auth://stale")[0].payload, OJson::object());
}

TEST(UploadTransfer, MultipartFailuresEndInTheirDocumentedState) {
  const std::string create = "/events/{}/media/multipart/create";
  const std::string complete = "/events/{}/media/multipart/{}/complete";
  const FailureRow rows[] = {
      {"a part answered 503", [](Rig& r) { r.platform.script_storage("PUT", "/objects/parts/*", {Answer::json(503, {})}); },
       "pending", 0, "backend 503: "},
      {"a part without ETag", [](Rig& r) { r.platform.script_storage("PUT", "/objects/parts/*", {Answer::empty(200)}); },
       "failed", 0, "S3 UploadPart response missing ETag"},
      {"a part ETag with a control byte",
       [](Rig& r) { r.platform.script_storage("PUT", "/objects/parts/*", {Answer::empty(200).header("ETag", "\"a\x01\"")}); },
       "failed", 0, "S3 UploadPart response missing ETag"},
      {"create refused", [&](Rig& r) { r.platform.script("POST", create, {Answer::json(403, {{"detail", "plan"}})}); },
       "failed", 0, "backend 403: "},
      {"geometry leaves the end of the file out",
       [&](Rig& r) {
         // Four parts of 262144 bytes cover 1048576 bytes, one less than the file's 1048577.
         // Accepting this plan would store the file without its last byte.
         r.platform.script("POST", create, {Answer::json(200, {{"media_id", 77}, {"upload_id", "u"}, {"part_size", 256 * 1024}, {"part_count", 4}})});
       },
       "failed", 0, "multipart geometry does not fit the file: 4 parts of 262144 bytes for 1048577 bytes"},
      {"completion 400", [&](Rig& r) { r.platform.script("POST", complete, {Answer::json(400, {{"detail", "bad parts"}})}); },
       "failed", 0, "backend 400: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A part's failure ends the attempt at once.
    Timings t = small_multipart();
    t.part_retries = 0;
    Rig rig(t);
    test::fake::set_upload_settings(rig.platform, {true, 256 * 1024});
    const auto id = rig.queue(rig.file("m.mp4", kMiB + 1));
    row.script(rig);
    ASSERT_TRUE(rig.run_one());
    expect_row(rig, id, row);
    EXPECT_TRUE(test::fake::completed_media(rig.platform, "m.mp4").empty());
    // A failure worth another attempt keeps the platform's upload for it; after any other one
    // (once the upload was made) it was given up.
    const std::string name = row.name;
    // The rows are told apart by their names here, so renaming one of these two changes what is
    // expected. After a refused create there is no upload that could be given up.
    if (name != "create refused") {
      EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/abort"), name == "a part answered 503" ? 0u : 1u);
    }
  }
}

TEST(UploadTransfer, APartThatFailsOnTheWayIsSentAgainWithAFreshUrl) {
  const struct {
    const char* name;
    // An answer is copied into the script twice per case, so two part PUTs fail in the same way.
    Answer answer;
  } cases[] = {
      {"storage busy", Answer::json(503, {})},
      {"part URL expired", Answer::text(403, kExpired, "application/xml")},
      {"connection dropped", Answer::dropped()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(small_multipart());
    test::fake::set_upload_settings(rig.platform, {true, 256 * 1024});
    const auto path = rig.file("m.mp4", kMiB + 1);
    const auto id = rig.queue(path);
    // The first two part PUTs to arrive get the failure, whichever parts they carry. With five
    // parts that makes 5 + 2 = 7 PUTs.
    rig.platform.script_storage("PUT", "/objects/parts/*", {c.answer, c.answer});
    ASSERT_TRUE(rig.run_one());
    // Done after a single run_one(): the parts are sent again within the attempt, and the job
    // itself does not go back to waiting.
    EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/create"), 1u);
    EXPECT_EQ(storage_puts(rig.platform, "/objects/parts/"), 7u) << "five parts, two of them twice";
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/part-url"), 7u) << "a URL per PUT";
    const auto stored = test::fake::completed_media(rig.platform, "m.mp4");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].sha256, file_sha256(path));
  }
}

// A multipart upload whose fifth part fails (parts are not sent again within the attempt): the
// fifth part request is only made once a part is in, so at least one part stays stored.
Timings parts_not_retried() {
  Timings t = small_multipart();
  t.part_retries = 0;
  return t;
}
std::string attempt_failing_at_the_fifth_part(Rig& rig, const std::string& path) {
  test::fake::set_upload_settings(rig.platform, {true, 256 * 1024});
  const auto id = rig.queue(path);
  const auto pass = Answer::delayed(0ms);
  // An answer with no delay leaves the request to the fake's normal handling and serves here to
  // count off the first four PUTs; the fifth gets the 503. Parts are sent side by side, so the
  // fifth PUT need not carry part five.
  rig.platform.script_storage("PUT", "/objects/parts/*", {pass, pass, pass, pass, Answer::json(503, {})});
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a string. Callers see a failure here only through HasFailure().
  EXPECT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "pending");
  return id;
}

TEST(UploadTransfer, AFailedMultipartAttemptIsTakenUpFromTheStoredParts) {
  Rig rig(parts_not_retried());
  const auto path = rig.file("m.mp4", kMiB + 1);
  const auto id = attempt_failing_at_the_fifth_part(rig, path);
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/abort"), 0u);
  // The counts below are then those of the second attempt alone.
  rig.platform.clear_log();

  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/create"), 0u) << "the same upload goes on";
  // How many parts got in before the first attempt ended depends on timing, so only the bounds are
  // fixed: at least the refused part is sent again, and at least one stored part is not.
  const auto again = storage_puts(rig.platform, "/objects/parts/");
  EXPECT_GE(again, 1u);
  EXPECT_LT(again, 5u) << "the parts stored before are not sent again";
  const auto stored = test::fake::completed_media(rig.platform, "m.mp4");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sha256, file_sha256(path));
}

TEST(UploadTransfer, StoredPartsOfAnotherVersionOrARefusedUploadAreNotTakenUp) {
  // Between the attempts the file is saved again, or the platform has given the upload up: the
  // next attempt makes a new upload and sends every part.
  for (const bool saved_again : {true, false}) {
    SCOPED_TRACE(saved_again ? "saved again" : "upload refused");
    Rig rig(parts_not_retried());
    const auto path = rig.file("m.mp4", kMiB + 1);
    const auto id = attempt_failing_at_the_fifth_part(rig, path);
    if (HasFailure()) return;
    if (saved_again) {
      // Same size and same inode as before, so the attempt has to notice the new version by
      // something other than those two.
      save_over(path, 7);
    } else {
      // The refusal meets the first part URL the second attempt asks for. That attempt then has to
      // give up the old upload, make a new one and finish, all within one run_one().
      rig.platform.script("POST", "/events/{}/media/multipart/{}/part-url", {Answer::json(404, {{"detail", "upload not found"}})});
    }
    // Clears the record of requests, so that the abort and the create counted below are those of
    // the second attempt.
    rig.platform.clear_log();
    ASSERT_TRUE(rig.run_one());
    EXPECT_EQ(rig.job(id).state, "done") << rig.job(id).error.value_or("");
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/abort"), 1u);
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/create"), 1u);
    const auto stored = test::fake::completed_media(rig.platform, "m.mp4");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].sha256, file_sha256(path));
  }
}

TEST(UploadTransfer, MultipartCompletionRetryRepeatsOnlyTheCompletion) {
  Rig rig(small_multipart());
  test::fake::set_upload_settings(rig.platform, {true, 256 * 1024});
  const auto path = rig.file("m.mp4", kMiB + 1);
  const auto id = rig.queue(path);
  // Every part is stored when the completion fails. As with a single request, the next attempt
  // repeats the completion and must neither send a part nor make a new upload.
  rig.platform.script("POST", "/events/{}/media/multipart/{}/complete", {Answer::json(500, {{"detail", "x"}})});
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "pending");
  const auto puts = storage_puts(rig.platform, "/objects/parts/");
  EXPECT_EQ(puts, 5u);
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(rig.job(id).state, "done");
  EXPECT_EQ(storage_puts(rig.platform, "/objects/parts/"), puts);
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/create"), 1u);
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/abort"), 0u);
  const auto stored = test::fake::completed_media(rig.platform, "m.mp4");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sha256, file_sha256(path));
}

TEST(UploadTransfer, PartThreadsTheSystemRefusesLeaveTheirPartsToTheOthers) {
  Rig rig(small_multipart());
  test::fake::set_upload_settings(rig.platform, {true, 256 * 1024});
  const auto path = rig.file("m.mp4", kMiB + 1);
  const auto id = rig.queue(path);
  // The progress thread first, so that the refusals below meet the part threads alone.
  rig.engine->emit_progress(true);
  rig.engine->progress().drain();

  // No part thread at all: the attempt fails as a fault that passes, the upload kept for the next.
  test::ThreadStartRefusals refusals(1);
  ASSERT_TRUE(rig.run_one());
  // Nothing left to refuse means the refusal was really met, so the error below comes from it.
  EXPECT_EQ(refusals.left(), 0u);
  auto job = rig.job(id);
  EXPECT_EQ(job.state, "pending");
  EXPECT_EQ(job.error, "transient: could not start a thread: Resource temporarily unavailable");
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/abort"), 0u);
  // The upload was made before the threads were started, yet no part went out; the five PUTs
  // counted at the end therefore belong to the second attempt alone.
  EXPECT_EQ(storage_puts(rig.platform, "/objects/parts/"), 0u);

  // One part thread of four (the second is refused, so no more are tried): it sends all five
  // parts, to the same upload.
  refusals.refuse(1, 1);
  ASSERT_TRUE(rig.run_one());
  EXPECT_EQ(refusals.left(), 0u);
  job = rig.job(id);
  EXPECT_EQ(job.state, "done") << job.error.value_or("");
  EXPECT_EQ(storage_puts(rig.platform, "/objects/parts/"), 5u);
  // One create over both attempts: the second one took up the upload the first had left behind.
  EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/create"), 1u);
  const auto stored = test::fake::completed_media(rig.platform, "m.mp4");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].sha256, file_sha256(path));
}

TEST(UploadTransfer, PartsListTextRoundTripsAndRefusesOtherShapes) {
  // 4294967295 is the largest part number that fits 32 bits; 4294967296 is refused below. The
  // first ETag has quotes of its own, which must survive the escaping, and the second is empty.
  const std::vector<api::FinishedPart> parts = {{1, "\"abc\""}, {2, ""}, {4294967295u, "x y"}};
  const auto text = serialize_mp_parts(parts);
  EXPECT_EQ(text, R"([[1,"\"abc\""],[2,""],[4294967295,"x y"]])");
  EXPECT_EQ(parse_mp_parts(text), parts);
  // Each shape is wrong in its own way: empty text, an object, a pair with one item missing, a tag
  // that is a number, part numbers that are negative, too large or fractional, text after the
  // list, and an entry that is no pair.
  for (const char* bad : {"", "{}", "[[1]]", "[[1,2]]", "[[-1,\"a\"]]", "[[4294967296,\"a\"]]", "[[1,\"a\"]] x",
                          "[[1.5,\"a\"]]", "[1]"})
    EXPECT_FALSE(parse_mp_parts(bad)) << bad;
  // An empty list is a valid result and must stay distinct from text that could not be read.
  EXPECT_EQ(parse_mp_parts("[]"), std::vector<api::FinishedPart>{});
}

// Object storage takes at most 10,000 parts, each but the last of at least 5 MiB: a platform
// answer outside that is refused before a part is planned or asked for; the last part, or the only
// one, may be smaller.
TEST(UploadTransfer, AGeometryObjectStorageWouldNotTakeIsRefusedBeforeAnyPart) {
  // 5 * kMiB is 5242880, the number in the expected message. The refused rows cover their files
  // exactly, so only the limits on part size and count can be what refuses them. For example, 10
  // MiB in parts of 5 MiB - 1 needs three, the last of 2 bytes.
  constexpr std::uint64_t k5MiB = 5 * kMiB;
  const struct {
    const char* name;
    std::uint64_t size, part_size;
    std::uint32_t count;  // 0: the fake's own answer for part_size
    bool ok;
  } cases[] = {
      {"a part of one byte", 70'000'000, 1, 70'000'000, false},
      {"parts a byte short of 5 MiB", 2 * k5MiB, k5MiB - 1, 3, false},
      {"one part too many", 10'001 * k5MiB, k5MiB, 10'001, false},
      {"a last part of one byte", k5MiB + 1, k5MiB, 0, true},
      {"one part smaller than 5 MiB", 2 * kMiB, 4 * kMiB, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timings t = small_multipart();
    // The fast timings allow the small parts the other tests use; the default minimum has to be
    // put back for the 5 MiB rule to apply.
    t.min_part_size = Timings{}.min_part_size;
    Rig rig(t);
    test::fake::set_upload_settings(rig.platform, {true, c.part_size});
    const auto id = rig.queue(rig.file("m.mp4", c.size));
    // Only the refused rows script the answer, because they need a geometry of their own choosing.
    // The accepted ones let the fake work out the count from part_size.
    if (c.count > 0)
      rig.platform.script("POST", "/events/{}/media/multipart/create",
                          {Answer::json(200, {{"media_id", 77}, {"upload_id", "u"}, {"part_size", c.part_size},
                                              {"part_count", c.count}})});
    ASSERT_TRUE(rig.run_one());
    const auto job = rig.job(id);
    if (c.ok) {
      EXPECT_EQ(job.state, "done") << job.error.value_or("");
      continue;
    }
    EXPECT_EQ(job.state, "failed");
    EXPECT_EQ(job.error, "network error: malformed answer: " + std::to_string(c.count) + " parts of " +
                             std::to_string(c.part_size) + " bytes are outside what object storage takes (at most "
                             "10000 parts, each but the last of at least 5242880 bytes)");
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/part-url"), 0u);
    // The create had already succeeded when its geometry was refused, so the platform is told to
    // drop the upload.
    EXPECT_EQ(rig.platform.count("POST", "/events/{}/media/multipart/{}/abort"), 1u) << "the upload is given up";
  }
}

TEST(UploadTransfer, GeometryMustCoverTheFileExactly) {
  // The count must be exact in both directions: 101 bytes in tens need 11 parts, not 10, and 100
  // bytes refuse an eleventh, which would be empty. 3 × 67108864 is 201326592, short of 209715200.
  // Part size 0 fits 5 bytes with 5 parts but not with 4, as parts of one byte would. The last row
  // tries the largest 64-bit part size.
  const struct {
    std::uint64_t size, part_size;
    std::uint32_t count;
    bool ok;
  } cases[] = {
      {0, 10, 0, true},   {100, 10, 10, true}, {101, 10, 11, true},  {101, 10, 10, false},
      {100, 10, 11, false}, {5, 0, 5, true},   {5, 0, 4, false},     {209715200, 67108864, 3, false},
      {10, 10, 0, false}, {1, ~0ull, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.part_size) + "x" + std::to_string(c.count));
    if (!c.ok) {
      EXPECT_THROW(plan_parts(c.size, c.part_size, c.count), qv::AppError);
      continue;
    }
    const auto spans = plan_parts(c.size, c.part_size, c.count);
    // Following the offsets shows that the spans leave no gap and do not overlap, and the final
    // sum shows that they end exactly at the end of the file. For the empty file the loop does not
    // run and 0 equals 0.
    std::uint64_t next = 0;
    for (const auto& s : spans) {
      EXPECT_EQ(s.offset, next);
      EXPECT_GT(s.length, 0u);
      next += s.length;
    }
    EXPECT_EQ(next, c.size);
  }
}

}  // namespace
}  // namespace qv::upload::testing
