// ZIP exports, imports from cloud links and the camera root certificate: the requests, how a
// refused job start carries its retry hint, and full round trips through the fake platform.
#include "data/transfer_fixture.h"

namespace qv::test {
namespace {

using nlohmann::json;

class Jobs : public TransferFixture {};

// Ids are percent-encoded as one path segment, so "a/b" becomes "a%2Fb" and can't add a level to
// the path. An empty mediaIds list is left out of the body, whereas an empty size is still sent.
// The link keeps its outer spaces, and a negative import id goes out as it is.
TEST_F(Jobs, RequestsOfThePassThroughsAndTheJobStarts) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* method;
    const char* path;
    const char* body;  // nullptr: none
  };
  const Case cases[] = {
      {"export_zip_start", R"({"eventId":"ev-1","mediaIds":[],"size":"original"})", "POST",
       "/events/ev-1/gallery/export-zip", R"({"size":"original"})"},
      {"export_zip_start", R"({"eventId":"a/b","mediaIds":[5,3],"size":"web"})", "POST",
       "/events/a%2Fb/gallery/export-zip", R"({"media_ids":[5,3],"size":"web"})"},
      {"export_zip_start", R"({"eventId":"ev-1","mediaIds":[],"size":""})", "POST", "/events/ev-1/gallery/export-zip",
       R"({"size":""})"},
      {"export_zip_status", R"({"eventId":"ev-1","jobId":42})", "GET", "/events/ev-1/gallery/export-zip/42", nullptr},
      {"import_from_link", R"({"eventId":"ev-1","url":"  https://drive.example/f?id=1&x  "})", "POST",
       "/events/ev-1/import-from-link", R"({"url":"  https://drive.example/f?id=1&x  "})"},
      {"imports_list", R"({"eventId":"ev-1"})", "GET", "/events/ev-1/imports", nullptr},
      {"import_status", R"({"eventId":"ev-1","importId":-3})", "GET", "/events/ev-1/imports/-3", nullptr},
      {"import_cancel", R"({"eventId":"ev-1","importId":3})", "POST", "/events/ev-1/imports/3/cancel", nullptr},
      {"raw_original_url", R"({"eventId":"ev-1","mediaId":9})", "GET", "/events/ev-1/media/9/raw-original", nullptr},
      {"download_quota", R"({"eventId":"e?1"})", "GET", "/events/e%3F1/download-quota", nullptr},
  };
  for (const auto& c : cases) {
    // Emptying the log leaves just this case's request to count and compare; dropping the scripts
    // keeps the previous case's answer from serving this one.
    platform_.clear_log();
    platform_.clear_scripts();
    // The empty method and the wildcard path let one script answer both the GET and the POST
    // cases.
    platform_.script("", "/*", {Answer::json(200, {{"z", 1}, {"a", {{"y", 1}, {"b", 2}}}})});
    const Reply got = call(c.cmd, c.args);
    // error() renders a success as "<ok: ...>", so one string comparison checks the outcome and
    // the answer together. The keys come back sorted at both levels.
    EXPECT_EQ(got.error(), R"(<ok: {"a":{"b":2,"y":1},"z":1}>)") << c.cmd;
    const auto log = platform_.requests();
    ASSERT_EQ(log.size(), 1u) << c.cmd;
    expect_request(log[0], c.method, c.path, c.body, c.cmd);
  }
}

// A whole, non-negative number of seconds is added to the answer as retry_after_seconds: inside
// "detail" when that is an object, beside it when it is plain text.
TEST_F(Jobs, ARefusedStartCarriesTheRetryHint) {
  // "message" stands before "code" on purpose: an answer that gets a hint is written anew with
  // sorted keys, while one without a usable hint must come back byte for byte. The order of the
  // two keys tells these paths apart.
  const std::string detail_obj = R"({"detail":{"message":"busy","code":"queue_unavailable"}})";
  const std::string detail_text = R"({"detail":"too many","z":0})";
  struct Case {
    Answer answer;
    std::string error;
  };
  // Spaces around the number are trimmed, so " 120 " gives 120, and 0 counts as a hint. An HTTP
  // date or "12s" doesn't. A body that isn't a JSON object has no place for the hint and stays
  // unchanged, as the space kept in "[1, 2]" shows. A blank body on success reads as null.
  const Case cases[] = {
      {Answer::text(429, detail_obj, "application/json").retry_after("30"),
       R"(backend 429: {"detail":{"code":"queue_unavailable","message":"busy","retry_after_seconds":30}})"},
      {Answer::text(429, detail_text, "application/json").retry_after(" 120 "),
       R"(backend 429: {"detail":"too many","retry_after_seconds":120,"z":0})"},
      // A negative hint is no usable one: the body stays as it came.
      {Answer::text(429, detail_obj, "application/json").retry_after("-5"), "backend 429: " + detail_obj},
      {Answer::text(429, detail_obj, "application/json").retry_after("0"),
       R"(backend 429: {"detail":{"code":"queue_unavailable","message":"busy","retry_after_seconds":0}})"},
      {Answer::text(429, detail_obj, "application/json"), "backend 429: " + detail_obj},
      {Answer::text(429, detail_obj, "application/json").retry_after("Wed, 21 Oct 2015 07:28:00 GMT"),
       "backend 429: " + detail_obj},
      {Answer::text(429, detail_obj, "application/json").retry_after("12s"), "backend 429: " + detail_obj},
      {Answer::text(429, "slow down", "text/plain").retry_after("30"), "backend 429: slow down"},
      {Answer::text(429, "[1, 2]", "application/json").retry_after("30"), "backend 429: [1, 2]"},
      // Unlike the generic requests, a 403 stays a backend failure with its status.
      {Answer::text(403, detail_obj, "application/json"), "backend 403: " + detail_obj},
      {Answer::text(200, "  \n", "application/json"), "<ok: null>"},
  };
  // Both job starts must treat refusals alike, so they run through the same table.
  for (const char* cmd : {"export_zip_start", "import_from_link"}) {
    const std::string args = std::string(cmd) == "export_zip_start" ? R"({"eventId":"ev-1","mediaIds":[],"size":"web"})"
                                                                     : R"({"eventId":"ev-1","url":"https://x.example"})";
    for (const auto& c : cases) {
      platform_.clear_scripts();
      platform_.script("POST", "/*", {c.answer});
      EXPECT_EQ(call(cmd, args).error(), c.error) << cmd;
    }
    platform_.clear_scripts();
    // A success must still be JSON: text that doesn't parse is an error, unlike the blank body
    // above.
    platform_.script("POST", "/*", {Answer::text(200, "ok", "text/plain")});
    EXPECT_TRUE(call(cmd, args).error().starts_with("serialization error: ")) << cmd;
  }
  // The status poll is a generic request: a 403 there is "forbidden".
  platform_.clear_scripts();
  platform_.script("GET", "/*", {Answer::text(403, detail_obj, "application/json")});
  EXPECT_EQ(call("export_zip_status", R"({"eventId":"ev-1","jobId":1})").error(), "forbidden: " + detail_obj);
}

// The page's whole-gallery ZIP: start, poll until ready, save the archive from its link.
TEST_F(Jobs, ExportAndImportRoundTrips) {
  Reply got = call("export_zip_start", R"({"eventId":"ev-1","mediaIds":[],"size":"original"})");
  ASSERT_TRUE(got.ok) << got.error();
  const auto job = json::parse(got.text)["id"].get<std::int64_t>();
  const std::string status_args = R"({"eventId":"ev-1","jobId":)" + std::to_string(job) + "}";
  json status = json::object();
  // The empty object makes the first check fall back to "", so at least one poll is made. Five
  // polls at most keep a job that never gets ready from hanging the test; the assertion after the
  // loop then fails.
  for (int i = 0; i < 5 && status.value("status", "") != "ready"; ++i) {
    got = call("export_zip_status", status_args);
    ASSERT_TRUE(got.ok) << got.error();
    status = json::parse(got.text);
  }
  ASSERT_EQ(status["status"], "ready");
  // The link comes from the last status answer, so this step depends on the poll having reached
  // "ready". The size reported there must match the bytes saved.
  got = call("download_url_to", json{{"url", status["download_url"]}, {"destDir", dest_dir_.string()},
                                     {"filename", "Wedding_2024.zip"}}.dump());
  ASSERT_TRUE(got.ok) << got.error();
  EXPECT_EQ(json::parse(got.text)["bytes"], status["byte_size"]);
  // ZIP archives start with the letters "PK", so an error page saved under this name would fail
  // here.
  EXPECT_TRUE(read_file(dest_dir_ / "Wedding_2024.zip").starts_with("PK"));

  got = call("import_from_link", R"({"eventId":"ev-1","url":"https://dropbox.example/s/abc"})");
  ASSERT_TRUE(got.ok) << got.error();
  const auto id = json::parse(got.text)["id"].get<std::int64_t>();
  const std::string one = R"({"eventId":"ev-1","importId":)" + std::to_string(id) + "}";
  // The order matters: the import has to be seen running before it is cancelled. The list
  // afterwards shows that the platform kept the new state and didn't just echo it in the cancel
  // answer.
  EXPECT_EQ(json::parse(call("import_status", one).text)["status"], "running");
  EXPECT_EQ(json::parse(call("import_cancel", one).text)["status"], "cancelled");
  got = call("imports_list", R"({"eventId":"ev-1"})");
  ASSERT_TRUE(got.ok) << got.error();
  EXPECT_EQ(json::parse(got.text)["items"][0]["status"], "cancelled");
}

// The trailing slash on the folder must not double the separator in saved_path, which is compared
// as exact text.
TEST_F(Jobs, TheCameraCertificateIsSavedUnderItsOwnName) {
  const auto cert = dest_dir_ / "quorvane-ROOT.CER";
  Reply got = call("camera_root_cert_save", json{{"destDir", dest_dir_.string() + "/"}}.dump());
  EXPECT_EQ(got.error(), "<ok: " + json({{"bytes", fake::root_certificate().size()}, {"saved_path", cert.string()}}).dump() + ">");
  EXPECT_EQ(read_file(cert), fake::root_certificate());
  // The log is filtered to this route; at(0) throws, and so fails the test, if the certificate was
  // never requested.
  const auto req = platform_.requests("GET", "/camera-ingest/root-cert").at(0);
  EXPECT_TRUE(req.header("Authorization").value_or("").starts_with("Bearer "));

  // A camera looks for the fixed name, so a new copy replaces the old one.
  write_file(cert, "stale");
  // An empty body is still a success: the stale text is replaced by a file of zero bytes, not
  // kept.
  platform_.script("GET", "/camera-ingest/root-cert", {Answer::text(200, "", "application/x-x509-ca-cert")});
  got = call("camera_root_cert_save", json{{"destDir", dest_dir_.string()}}.dump());
  EXPECT_EQ(got.error(), "<ok: " + json({{"bytes", 0}, {"saved_path", cert.string()}}).dump() + ">");
  EXPECT_EQ(read_file(cert), "");
  // The exact listing also rules out a second, renamed copy or a leftover temporary file.
  EXPECT_EQ(entries(dest_dir_), std::vector<std::string>{"quorvane-ROOT.CER"});

  platform_.script("GET", "/camera-ingest/root-cert", {Answer::text(403, R"({"detail":"no"})", "application/json")});
  EXPECT_EQ(call("camera_root_cert_save", json{{"destDir", dest_dir_.string()}}.dump()).error(),
            R"(backend 403: {"detail":"no"})");
  EXPECT_EQ(read_file(cert), "") << "a refusal leaves the saved copy";

  // The message ends with the path it was given, which is empty here, hence the trailing space.
  EXPECT_EQ(call("camera_root_cert_save", R"({"destDir":""})").error(), "The destination folder must be an absolute path: ");
  EXPECT_EQ(entries(dest_dir_), std::vector<std::string>{"quorvane-ROOT.CER"});
}

TEST_F(Jobs, TheCameraCertificateMakesAFolderThatDoesNotExistYet) {
  // A refusal makes no folder.
  const auto nested = dest_dir_ / "cards" / "camera";
  platform_.script("GET", "/camera-ingest/root-cert", {Answer::text(403, R"({"detail":"no"})", "application/json")});
  EXPECT_EQ(call("camera_root_cert_save", json{{"destDir", nested.string()}}.dump()).error(),
            R"(backend 403: {"detail":"no"})");
  // Checking the outer folder covers both levels, since "camera" can't exist without "cards".
  EXPECT_FALSE(std::filesystem::exists(dest_dir_ / "cards"));

  const auto cert = nested / "quorvane-ROOT.CER";
  // The scripted 403 was used up by the first call, so the fake's own route answers now and both
  // missing levels get made.
  const Reply got = call("camera_root_cert_save", json{{"destDir", nested.string()}}.dump());
  EXPECT_EQ(got.error(), "<ok: " + json({{"bytes", fake::root_certificate().size()}, {"saved_path", cert.string()}}).dump() + ">");
  EXPECT_EQ(read_file(cert), fake::root_certificate());
  EXPECT_EQ(entries(nested), std::vector<std::string>{"quorvane-ROOT.CER"});

  // A file where a folder should be: the write fails as an I/O error; a file named as the folder
  // itself is no folder.
  write_file(dest_dir_ / "plain", "x");
  EXPECT_TRUE(call("camera_root_cert_save", json{{"destDir", (dest_dir_ / "plain" / "sub").string()}}.dump())
                  .error()
                  .starts_with("io error: "));
  EXPECT_EQ(call("camera_root_cert_save", json{{"destDir", (dest_dir_ / "plain").string()}}.dump()).error(),
            "The destination is not a folder: " + (dest_dir_ / "plain").string());
}

}  // namespace
}  // namespace qv::test
