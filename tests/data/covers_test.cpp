// The gallery theme and event covers: the requests they send, and the cover file streamed to the
// fake object storage at the presigned URL the platform hands out.
#include "data/transfer_fixture.h"

namespace qv::test {
namespace {

using nlohmann::json;

class Covers : public TransferFixture {
 protected:
  // A presigned URL from the platform, as the page gets it.
  std::string upload_url(const std::string& filename) {
    const Reply r = call("cover_upload_url", json{{"eventId", "ev-1"}, {"filename", filename}}.dump());
    EXPECT_TRUE(r.ok) << r.error();
    return json::parse(r.text).value("upload_url", "");
  }

  Reply upload(const std::string& url, const std::filesystem::path& file) {
    return call("upload_cover_file", json{{"uploadUrl", url}, {"filePath", file.string()}}.dump());
  }
};

TEST_F(Covers, EveryAllowedTypeIsStreamedWithItsContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.JPG", "image/jpeg"},  {"b.jpeg", "image/jpeg"}, {"c.png", "image/png"},       {"d.webp", "image/webp"},
      {"e.Heic", "image/heic"}, {"f.heif", "image/heif"}, {"g.mp4", "video/mp4"},       {"h.MOV", "video/quicktime"},
      {"i.m4v", "video/x-m4v"}, {"j.webm", "video/webm"}, {"dir.v2/k.jpg", "image/jpeg"},
  };
  std::filesystem::create_directory(files_ / "dir.v2");
  for (const auto& [name, type] : cases) {
    const std::string bytes = pattern_bytes(20'000, static_cast<unsigned>(name[0]));
    write_file(files_ / name, bytes);
    platform_.clear_log();
    const std::string url = upload_url(name);
    const Reply got = upload(url, files_ / name);
    EXPECT_EQ(got.error(), "<ok: {\"uploaded\":true}>") << name;

    const auto log = platform_.storage_requests();
    ASSERT_EQ(log.size(), 1u) << name;
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].header("Content-Type"), type) << name;
    EXPECT_EQ(log[0].header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_FALSE(log[0].header("Authorization")) << "no session to object storage";
    EXPECT_FALSE(log[0].header("Cache-Control"));
    EXPECT_EQ(log[0].body, bytes) << name;
  }
  EXPECT_EQ(platform_.objects().size(), std::size(cases));
}

TEST_F(Covers, RefusedTypesAndUnreadableFilesSendNothing) {
  for (const char* name : {"a.tiff", "noext", ".jpg", "trail.", "x.jpg.gif"}) write_file(files_ / name, "x");
  std::filesystem::create_directory(files_ / "folder.jpg");
  const std::string url = upload_url("cover.jpg");
  const std::pair<std::string, std::string> cases[] = {
      {(files_ / "a.tiff").string(), "Unsupported cover format: tiff"},
      {(files_ / "x.jpg.gif").string(), "Unsupported cover format: gif"},
      {(files_ / "noext").string(), "Unsupported cover format: unknown"},
      {(files_ / ".jpg").string(), "Unsupported cover format: unknown"},
      {(files_ / "trail.").string(), "Unsupported cover format: unknown"},
      {(files_ / "missing.TIFF").string(), "Unsupported cover format: TIFF"},  // refused before opening
      {(files_ / "missing.png").string(),
       "Couldn't open " + (files_ / "missing.png").string() + ": No such file or directory (os error 2)"},
      {(files_ / "folder.jpg").string(), "Couldn't open " + (files_ / "folder.jpg").string() + ": Is a directory (os error 21)"},
  };
  for (const auto& [path, error] : cases) EXPECT_EQ(upload(url, path).error(), error) << path;
  EXPECT_TRUE(platform_.storage_requests().empty());
}

TEST_F(Covers, StorageRefusalsStallsAndEmptyFiles) {
  write_file(files_ / "c.jpg", pattern_bytes(5000));
  const std::string url = upload_url("c.jpg");

  platform_.script_storage("PUT", "/objects/*",
                           {Answer::text(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml")});
  EXPECT_EQ(upload(url, files_ / "c.jpg").error(), "backend 403: <Error><Code>AccessDenied</Code></Error>");

  // The whole file fits the socket buffers, so the wait is for the answer (1 s in tests).
  platform_.script_storage("PUT", "/objects/*", {Answer::empty(200).stall_body(std::chrono::seconds(10))});
  EXPECT_EQ(upload(url, files_ / "c.jpg").error(), "transient: transfer stalled: no progress for 1s after 5000 of 5000 bytes");
  // An answer that announces 50 bytes and sends none is held to the limit of a body still
  // arriving (200 ms in tests), not left to hang.
  platform_.script_storage("PUT", "/objects/*",
                           {Answer::text(200, std::string(50, 'x')).stall_body_after(0, std::chrono::seconds(5))});
  EXPECT_EQ(upload(url, files_ / "c.jpg").error(),
            "transient: transfer stalled: no progress for 0s after 0 of 50 bytes of the answer");

  // A presigned URL must be https (loopback http for the fake only).
  EXPECT_TRUE(upload("http://storage.example/objects/c?X-Sig=1", files_ / "c.jpg").error().starts_with("network error: "));

  write_file(files_ / "empty.png", "");
  platform_.clear_log();
  EXPECT_EQ(upload(upload_url("empty.png"), files_ / "empty.png").error(), "<ok: {\"uploaded\":true}>");
  EXPECT_EQ(platform_.storage_requests().at(0).header("Content-Length"), "0");
}

TEST_F(Covers, ThemeCoverFromMediaAndUploadUrlRequests) {
  struct Case {
    const char* cmd;
    std::string args;
    const char* method;
    std::string path;
    const char* body;  // nullptr: none
  };
  const Case cases[] = {
      {"set_gallery_theme", R"({"eventId":"ev-1"})", "PUT", "/events/ev-1/gallery-theme", R"({"theme":null})"},
      {"set_gallery_theme", R"({"eventId":"ev-1","theme":null})", "PUT", "/events/ev-1/gallery-theme", R"({"theme":null})"},
      {"set_gallery_theme", R"({"eventId":"ev-1","theme":"dark"})", "PUT", "/events/ev-1/gallery-theme",
       R"({"theme":"dark"})"},
      {"set_gallery_theme", R"({"eventId":"a/b","theme":{"z":1,"a":[true]}})", "PUT", "/events/a%2Fb/gallery-theme",
       R"({"theme":{"a":[true],"z":1}})"},
      {"cover_from_media", R"({"eventId":"ev-1","mediaId":7,"focalX":0.25,"focalY":null})", "POST",
       "/events/ev-1/cover-from-media", R"({"focal_x":0.25,"media_id":7})"},
      {"cover_from_media", R"({"eventId":"ev-1","mediaId":7,"focalX":null,"focalY":null})", "POST",
       "/events/ev-1/cover-from-media", R"({"media_id":7})"},
      {"cover_from_media", R"({"eventId":"ev-1","mediaId":-7,"focalX":0,"focalY":1})", "POST",
       "/events/ev-1/cover-from-media", R"({"focal_x":0.0,"focal_y":1.0,"media_id":-7})"},
      {"cover_upload_url", R"({"eventId":"ev-1","filename":" my cover & co.jpg"})", "POST",
       "/events/ev-1/cover/upload-url?filename=+my+cover+%26+co.jpg", nullptr},
      {"cover_upload_url", R"({"eventId":"ev-1","filename":""})", "POST", "/events/ev-1/cover/upload-url?filename=",
       nullptr},
  };
  for (const auto& c : cases) {
    platform_.clear_log();
    platform_.clear_scripts();
    platform_.script("", "/*", {Answer::json(200, {{"z", 1}, {"a", 2}})});
    const Reply got = call(c.cmd, c.args);
    EXPECT_EQ(got.error(), R"(<ok: {"a":2,"z":1}>)") << c.args;
    const auto log = platform_.requests();
    ASSERT_EQ(log.size(), 1u) << c.args;
    expect_request(log[0], c.method, c.path, c.body, c.args);
  }
}

}  // namespace
}  // namespace qv::test
