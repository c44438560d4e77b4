// Guarded uploads and downloads against the fake object storage, with scaled-down guard timings
// (ticks of 50 ms, 200 ms without growth while bytes are left, 1 s while awaiting the answer).
// Those limits are for tests of the guard's judgement; a test that expects the storage's answer
// uses a client whose limits only a broken transfer reaches (patient()).
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include "api/api_client.h"
#include "api/upload_calls.h"
#include "config/config.h"
#include "error/app_error.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/test_client.h"
#include "support/host_process.h"

namespace qv::api {
namespace {

using test::Answer;
using test::FakePlatform;
using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class TransfersTest : public ::testing::Test {
 protected:
  void SetUp() override { tc_ = test::make_client(platform_); }

  // A body larger than loopback's socket buffers holds the counter still until the fake accepts
  // the connection and reads the headers, which on a loaded machine can take longer than the
  // 200 ms limit: the guard would then end the transfer before the answer could arrive.
  void patient() {
    auto timings = test::fast_timings();
    timings.stall_while_sending = std::chrono::seconds(30);
    timings.stall_awaiting_answer = std::chrono::seconds(60);
    tc_ = test::make_client(platform_, timings);
  }

  Request put(const std::string& key, const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length,
              Counter sent) {
    Request r;
    r.method = "PUT";
    r.url = platform_.presigned_put_url(key);
    r.headers = {{"Content-Type", "image/jpeg"}, {"Cache-Control", "public, max-age=2592000, immutable"}};
    r.file_body = tracked_file_body(file, offset, length, std::move(sent));
    return r;
  }

  // A request whose counter only the test moves, so the guard's judgement does not depend on
  // socket buffer sizes.
  Request untracked_put(const std::string& key) {
    Request r;
    r.method = "PUT";
    r.url = platform_.presigned_put_url(key);
    r.body = "x";
    return r;
  }

  std::string stall_text(const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Transient) << e.what();
    return e.display();
  }

  FakePlatform platform_;
  test::TestClient tc_;
  test::TempDir dir_;
};

TEST_F(TransfersTest, AStreamedUploadStoresTheExactBytesOfItsRange) {
  patient();
  const std::string bytes = pattern_bytes(300'000);
  write_file(dir_ / "a.jpg", bytes);
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  Response r = send_with_stall_guard(*tc_.client, put("e1/a.jpg", dir_ / "a.jpg", 1000, 250'000, sent), sent, 250'000);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(sent->load(), 250'000u);
  auto stored = platform_.object("e1/a.jpg");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sha256, FakePlatform::sha256_hex(bytes.substr(1000, 250'000)));
  EXPECT_EQ(r.header("etag"), stored->etag);

  const auto log = platform_.storage_requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Content-Length"), "250000");
  EXPECT_EQ(log[0].header("Cache-Control"), "public, max-age=2592000, immutable");
  EXPECT_EQ(log[0].header("x-client"), std::string("quorvane-app-desktop/") + config::kVersion);
  EXPECT_FALSE(log[0].header("Authorization")) << "no session token goes to object storage";
}

TEST_F(TransfersTest, ATransferThatKeepsGrowingIsNeverAbandoned) {
  // The answer takes far longer than the limit, but the counter grows more often than the guard
  // looks (with room for a busy machine's late wake-ups).
  auto timings = test::fast_timings();
  timings.stall_while_sending = std::chrono::milliseconds(1000);
  tc_ = test::make_client(platform_, timings);
  platform_.script_storage("PUT", "/objects/*", {Answer::delayed(std::chrono::milliseconds(3000))});
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<bool> done{false};
  std::thread bump([&] {
    while (!done) {
      sent->fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  Response r;
  EXPECT_NO_THROW(r = send_with_stall_guard(*tc_.client, untracked_put("k"), sent, 1'000'000));
  done = true;
  bump.join();
  EXPECT_EQ(r.status, 200);
}

TEST_F(TransfersTest, ASlowButMovingUploadIsNeverCutOneThatStopsIs) {
  // Object storage reads the body slowly (4 KiB chunks, 12 ms apart) for 3 s: the bytes leave
  // steadily, though a 1 MiB hand-over to the transport takes longer than the limit to send. Then
  // it reads at full speed, or stops reading. Its receive buffer is of a real link's size, so
  // that loopback's receiving window opens in small steps too.
  FakePlatform::Options options;
  options.storage_receive_buffer = 64 * 1024;
  FakePlatform platform(options);
  auto timings = test::fast_timings();
  timings.stall_while_sending = std::chrono::milliseconds(1500);
  timings.stall_awaiting_answer = std::chrono::seconds(60);  // storing 16 MiB takes a while here
  auto tc = test::make_client(platform, timings);
  const std::string bytes = pattern_bytes(16 << 20);
  write_file(dir_ / "slow.mov", bytes);
  for (const bool then_stop : {false, true}) {
    SCOPED_TRACE(then_stop ? "then stops" : "then full speed");
    Answer slow = Answer::delayed(std::chrono::milliseconds(0));
    slow.read_body_slowly(std::chrono::milliseconds(3000), std::chrono::milliseconds(12), then_stop);
    platform.script_storage("PUT", "/objects/*", {slow});
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    Request request;
    request.method = "PUT";
    request.url = platform.presigned_put_url(then_stop ? "stops.mov" : "slow.mov");
    request.file_body = tracked_file_body(dir_ / "slow.mov", 0, bytes.size(), sent);
    if (!then_stop) {
      Response r;
      EXPECT_NO_THROW(r = send_with_stall_guard(*tc.client, request, sent, bytes.size()));
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(sent->load(), bytes.size());
      const auto stored = platform.object("slow.mov");
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->sha256, FakePlatform::sha256_hex(bytes));
      continue;
    }
    try {
      send_with_stall_guard(*tc.client, request, sent, bytes.size());
      FAIL() << "expected a stall";
    } catch (const AppError& e) {
      std::smatch m;
      const std::string text = stall_text(e);
      ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(transient: transfer stalled: no progress for 1s after (\d+) of 16777216 bytes)")))
          << text;
      const auto counted = std::stoull(m[1].str());
      EXPECT_GT(counted, 0u);
      EXPECT_LT(counted, bytes.size());
    }
  }
}

TEST_F(TransfersTest, NoProgressWithBytesLeftEndsAsTransient) {
  platform_.script_storage("PUT", "/objects/*", {Answer::empty(200).stall_body(std::chrono::seconds(5))});
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  try {
    send_with_stall_guard(*tc_.client, untracked_put("k"), sent, 1000);
    FAIL() << "expected a stall";
  } catch (const AppError& e) {
    EXPECT_TRUE(std::regex_match(stall_text(e), std::regex(R"(transient: transfer stalled: no progress for \d+s after 0 of 1000 bytes)")))
        << e.what();
  }
}

TEST_F(TransfersTest, AllBytesSentButNoAnswerUsesTheLongerLimit) {
  const std::string bytes = pattern_bytes(4096);
  write_file(dir_ / "b.jpg", bytes);
  platform_.script_storage("PUT", "/objects/*", {Answer::empty(200).stall_answer(std::chrono::seconds(5))});
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  try {
    send_with_stall_guard(*tc_.client, put("b", dir_ / "b.jpg", 0, 4096, sent), sent, 4096);
    FAIL() << "expected a stall";
  } catch (const AppError& e) {
    // 1 s is the awaiting-answer limit; the 200 ms limit would read 0s.
    EXPECT_EQ(stall_text(e), "transient: transfer stalled: no progress for 1s after 4096 of 4096 bytes");
  }
  // A total of 0 is reached from the start: the longer limit applies at once.
  platform_.script_storage("PUT", "/objects/*", {Answer::empty(200).stall_answer(std::chrono::seconds(5))});
  auto none = std::make_shared<std::atomic<std::uint64_t>>(0);
  try {
    send_with_stall_guard(*tc_.client, untracked_put("z"), none, 0);
    FAIL() << "expected a stall";
  } catch (const AppError& e) {
    EXPECT_EQ(stall_text(e), "transient: transfer stalled: no progress for 1s after 0 of 0 bytes");
  }
}

TEST_F(TransfersTest, AnAnswerThatStopsAfterItsHeadersIsAbandonedAsAStall) {
  // Object storage takes the whole body and announces an answer of 50 bytes, then sends none of
  // them, or 20, and goes quiet (for 5 s, well past the 200 ms limit). The wait for the headers
  // is not what is judged here, so it may take as long as a loaded machine needs.
  auto timings = test::fast_timings();
  timings.stall_awaiting_answer = std::chrono::seconds(60);
  tc_ = test::make_client(platform_, timings);
  const std::string bytes = pattern_bytes(4096);
  write_file(dir_ / "h.jpg", bytes);
  const std::pair<std::size_t, std::string> cases[] = {{0, "0 of 50"}, {20, "20 of 50"}};
  for (const auto& [arrived, seen] : cases) {
    SCOPED_TRACE(seen);
    platform_.script_storage("PUT", "/objects/*",
                             {Answer::text(200, std::string(50, 'x')).stall_body_after(arrived, std::chrono::seconds(5))});
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    try {
      send_with_stall_guard(*tc_.client, put("h", dir_ / "h.jpg", 0, bytes.size(), sent), sent, bytes.size());
      ADD_FAILURE() << "expected a stall";
    } catch (const AppError& e) {
      EXPECT_EQ(stall_text(e), "transient: transfer stalled: no progress for 0s after " + seen + " bytes of the answer");
    }
    EXPECT_EQ(sent->load(), bytes.size());
  }
}

TEST_F(TransfersTest, AnEarlyRefusalEndsTheGuardWithThatAnswer) {
  // Object storage refuses on the headers and never reads the body: the answer, not the guard,
  // ends the call, and libcurl stops sending on it.
  patient();
  const std::string bytes = pattern_bytes(16 << 20);
  write_file(dir_ / "big.mov", bytes);
  platform_.script_storage("PUT", "/objects/*",
                           {Answer::text(403, "<Error>AccessDenied</Error>", "application/xml").without_reading_body()});
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  Response r = send_with_stall_guard(*tc_.client, put("big", dir_ / "big.mov", 0, bytes.size(), sent), sent, bytes.size());
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "<Error>AccessDenied</Error>");
  EXPECT_LT(sent->load(), bytes.size());
}

TEST_F(TransfersTest, AFileThatCannotBeReadIsAnIoErrorARefusedUrlANetworkError) {
  // A card that fails mid-read, a file cut short or gone: the file's fault, not the network's.
  // Reading the process's own memory at address 0 fails as a failing card does.
  std::filesystem::create_directory(dir_ / "not-a-file");
  write_file(dir_ / "short.jpg", "12345");
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir_ / "not-a-file", "io error: Is a directory (os error 21)"},
      {dir_ / "missing.jpg", "io error: No such file or directory (os error 2)"},
      {dir_ / "short.jpg", "io error: file ended before the expected length"},
      {"/proc/self/mem", "io error: Input/output error (os error 5)"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    try {
      send_with_stall_guard(*tc_.client, put("d", path, 0, 10, sent), sent, 10);
      FAIL();
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Io) << e.what();
      EXPECT_EQ(e.display(), text);
    }
  }
  Request plain;
  plain.method = "PUT";
  plain.url = "http://storage.example/objects/k?X-Sig=1";
  plain.body = "x";
  try {
    send_with_stall_guard(*tc_.client, plain, sent, 1);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Http);
    EXPECT_EQ(std::string(e.what()).find("X-Sig"), std::string::npos) << "a presigned URL never reaches an error";
  }
}

// What is sent is hashed as it is read, with the digests of its first bytes where asked; and only
// the file of the identity checked is read.
TEST_F(TransfersTest, TheBytesSentAreHashedAsTheyGoFromTheFileChecked) {
  const std::string bytes = pattern_bytes(3'000'000);
  write_file(dir_ / "photo.jpg", bytes);
  runtime::FileIdentity checked;
  ASSERT_EQ(runtime::identity_at((dir_ / "photo.jpg").string(), checked), 0);
  auto digest = std::make_shared<BodyDigest>(std::vector<std::uint64_t>{2'000'000, 0, 1'048'576});
  put_s3(*tc_.client, platform_.presigned_put_url("p.jpg"), dir_ / "photo.jpg", bytes.size(), "image/jpeg", checked,
         digest);
  EXPECT_EQ(digest->hash.hex(), FakePlatform::sha256_hex(bytes));
  EXPECT_EQ(platform_.object("p.jpg")->sha256, FakePlatform::sha256_hex(bytes));
  const std::vector<std::pair<std::uint64_t, std::string>> prefixes = {
      {0, FakePlatform::sha256_hex("")},
      {1'048'576, FakePlatform::sha256_hex(bytes.substr(0, 1'048'576))},
      {2'000'000, FakePlatform::sha256_hex(bytes.substr(0, 2'000'000))}};
  EXPECT_EQ(digest->at_marks, prefixes);

  // Another file renamed into its place since it was checked, or a link to one: never read.
  write_file(dir_ / "other.jpg", bytes);
  std::filesystem::rename(dir_ / "other.jpg", dir_ / "photo.jpg");
  write_file(dir_ / "private.jpg", bytes);
  std::filesystem::create_symlink(dir_ / "private.jpg", dir_ / "link.jpg");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir_ / "photo.jpg", "io error: the file changed before it was read"},
      {dir_ / "link.jpg", "io error: Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    try {
      put_s3(*tc_.client, platform_.presigned_put_url("q.jpg"), path, bytes.size(), "image/jpeg",
             path.filename() == "link.jpg" ? std::nullopt : std::optional(checked));
      FAIL();
    } catch (const AppError& e) {
      EXPECT_EQ(e.display(), text);
    }
  }
  EXPECT_FALSE(platform_.object("q.jpg"));
}

TEST_F(TransfersTest, DownloadsLandWholeOrNotAtAll) {
  const std::string bytes = pattern_bytes(200'000);
  platform_.store_object("media/1.jpg", bytes);
  const auto dest = dir_ / "new" / "nested" / "1.jpg";

  // A success creates the folders, and a second download replaces the file.
  EXPECT_EQ(tc_.client->download_to(platform_.object_url("media/1.jpg"), dest), bytes.size());
  platform_.store_object("media/1.jpg", "short");
  EXPECT_EQ(tc_.client->download_to(platform_.object_url("media/1.jpg"), dest), 5u);
  std::ifstream in(dest, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "short");
  EXPECT_EQ(folder_entries(dest.parent_path()), std::vector<std::string>{"1.jpg"});

  // A refusal leaves neither file nor folder.
  try {
    tc_.client->download_to(platform_.object_url("media/missing.jpg"), dir_ / "other" / "x.jpg");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "backend 404: <Error><Code>NoSuchKey</Code></Error>");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other"));

  // A connection lost mid-body leaves nothing either, not even the partial file.
  platform_.store_object("media/2.jpg", bytes);
  platform_.script_storage("GET", "/objects/*", {Answer::text(200, bytes, "image/jpeg").cut_body_after(50'000)});
  try {
    tc_.client->download_to(platform_.object_url("media/2.jpg"), dir_ / "cut" / "2.jpg");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Http) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cut"));
  platform_.script_storage("GET", "/objects/*", {Answer::text(200, bytes, "image/jpeg").cut_body_after(50'000)});
  EXPECT_THROW(tc_.client->download_to(platform_.object_url("media/2.jpg"), dest), AppError);
  EXPECT_EQ(folder_entries(dest.parent_path()), std::vector<std::string>{"1.jpg"}) << "the earlier file stays";

  // Downloads carry no session and go to https (or loopback) only.
  for (const auto& r : platform_.storage_requests()) EXPECT_FALSE(r.header("Authorization"));
  EXPECT_THROW(tc_.client->download_to("http://cdn.example/x.jpg", dir_ / "x.jpg"), AppError);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.jpg"));
}


TEST(SpeedFloor, JudgesTheLastWholeWindowOnly) {
  // Looks every 15 s at the byte count of a transfer; the floor is 1 KiB a minute.
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    std::uint64_t per_look;  // bytes moved between two looks
    int looks;
    bool cut;
  } cases[] = {
      {"a byte a look (a trickle)", 1, 8, true},
      {"4 KB/s", 60'000, 8, false},
      {"just the floor", 256, 8, false},
      {"under the floor", 255, 8, true},
      {"never judged before a whole window", 0, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedFloor floor(1024, 60s);
    const SpeedFloor::Clock::time_point t0{};
    floor.restart(0, t0);
    bool cut = false;
    for (int i = 1; i <= c.looks && !cut; ++i) cut = floor.too_slow(c.per_look * i, t0 + 15s * i);
    EXPECT_EQ(cut, c.cut);
  }
  // A burst followed by a trickle is cut once the burst has left the window.
  SpeedFloor floor(1024, 60s);
  const SpeedFloor::Clock::time_point t0{};
  floor.restart(0, t0);
  EXPECT_FALSE(floor.too_slow(1'000'000, t0 + 15s));
  EXPECT_FALSE(floor.too_slow(1'000'001, t0 + 60s));
  EXPECT_TRUE(floor.too_slow(1'000'003, t0 + 75s));
  // A new phase starts a new window.
  floor.restart(1'000'003, t0 + 80s);
  EXPECT_FALSE(floor.too_slow(1'000'004, t0 + 120s));
  EXPECT_EQ(speed_floor_text(floor), "less than 1 KiB in 60s");
}

TEST_F(TransfersTest, AStorageRefusalIsJudgedExpiredOnThePlatformsClock) {
  // This machine's clock is 2 h ahead of the platform's, which signs its upload URLs on its own.
  using namespace std::chrono_literals;
  platform_.set_clock_offset(-2h);
  const auto account = platform_.add_account({.email = "a@example.test", .password = "pw"});
  tc_.client->login_email(account.email, account.password);  // the answer's Date tells the platform's time
  write_file(dir_ / "p.jpg", "jpeg");
  const auto url_signed = [&](std::chrono::seconds ago) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - 2h - ago);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    return platform_.storage_origin() + "/objects/k?X-Amz-Date=" + stamp + "&X-Amz-Expires=900";
  };
  const std::pair<std::chrono::seconds, std::string> rows[] = {
      {60s, R"(backend 403: {"detail":{"code":"AccessDenied","message":"Access Denied"}})"},
      {3600s, "transient: the upload address expired before the file reached storage"},
  };
  for (const auto& [age, error] : rows) {
    SCOPED_TRACE(age.count());
    platform_.script_storage(
        "PUT", "/objects/*",
        {Answer::text(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>", "application/xml")});
    try {
      put_s3(*tc_.client, url_signed(age), dir_ / "p.jpg", 4, "image/jpeg");
      ADD_FAILURE() << "stored";
    } catch (const AppError& e) {
      EXPECT_EQ(e.display().rfind(error, 0), 0u) << e.display();
    }
  }
}

TEST(UploadUrls, AnExpiredLifetimeReadsFromTheUrl) {
  const auto at = [](std::int64_t secs) { return std::chrono::system_clock::time_point(std::chrono::seconds(secs)); };
  // 2026-01-01T00:00:00Z
  constexpr std::int64_t kSigned = 1767225600;
  const struct {
    const char* url;
    std::int64_t now;
    bool expired;
  } cases[] = {
      {"https://s3.example/k?X-Amz-Date=20260101T000000Z&X-Amz-Expires=900&X-Amz-Signature=ab", kSigned + 899, false},
      {"https://s3.example/k?X-Amz-Date=20260101T000000Z&X-Amz-Expires=900&X-Amz-Signature=ab", kSigned + 900, true},
      {"https://s3.example/k?X-Amz-Expires=900&X-Amz-Date=20260101T000000Z", kSigned + 3600, true},
      {"https://s3.example/k?AWSAccessKeyId=A&Expires=1767226500&Signature=x", kSigned + 899, false},
      {"https://s3.example/k?AWSAccessKeyId=A&Expires=1767226500&Signature=x", kSigned + 901, true},
      {"https://s3.example/k?X-Sig=abc&X-Expires=900", kSigned + 99999, false},
      {"https://s3.example/k?X-Amz-Date=garbage&X-Amz-Expires=900", kSigned + 99999, false},
      {"https://s3.example/k", kSigned, false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_expired(c.url, at(c.now)), c.expired) << c.url << " at " << c.now;
}

TEST_F(TransfersTest, ATransferThatOnlyTricklesIsEndedAsAStall) {
  // Each look sees the count grow, so only the floor (1 KiB in 500 ms here) can end these.
  auto timings = test::fast_timings();
  timings.stall_while_sending = std::chrono::seconds(30);
  timings.stall_awaiting_answer = std::chrono::seconds(60);
  timings.download_stall = std::chrono::seconds(30);
  timings.low_speed_window = std::chrono::milliseconds(500);
  tc_ = test::make_client(platform_, timings);
  const std::string body(1000, 'x');
  {
    SCOPED_TRACE("an upload");
    platform_.script_storage("PUT", "/objects/*", {Answer::delayed(std::chrono::seconds(30))});
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      while (!done) {
        sent->fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    try {
      send_with_stall_guard(*tc_.client, untracked_put("k"), sent, 1'000'000);
      ADD_FAILURE() << "expected a stall";
    } catch (const AppError& e) {
      EXPECT_TRUE(std::regex_match(stall_text(e), std::regex(R"(transient: transfer stalled: less than 1 KiB in 500ms after \d+ of 1000000 bytes)")))
          << e.what();
    }
    done = true;
    trickle.join();
  }
  {
    SCOPED_TRACE("an answer");
    platform_.script_storage("PUT", "/objects/*",
                             {Answer::text(200, body).trickle_body(1, std::chrono::milliseconds(20))});
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    try {
      send_with_stall_guard(*tc_.client, untracked_put("k"), sent, 0);
      ADD_FAILURE() << "expected a stall";
    } catch (const AppError& e) {
      EXPECT_TRUE(std::regex_match(stall_text(e), std::regex(R"(transient: transfer stalled: less than 1 KiB in 500ms after \d+ of 1000 bytes of the answer)")))
          << e.what();
    }
  }
  {
    SCOPED_TRACE("a download");
    platform_.store_object("media/t.jpg", body);
    platform_.script_storage("GET", "/objects/*", {Answer::text(200, body).trickle_body(1, std::chrono::milliseconds(20))});
    try {
      tc_.client->download_new(platform_.object_url("media/t.jpg"), dir_.path(), "t.jpg");
      ADD_FAILURE() << "expected a stall";
    } catch (const AppError& e) {
      EXPECT_TRUE(std::regex_match(stall_text(e), std::regex(R"(transient: transfer stalled: less than 1 KiB in 500ms after \d+ of 1000 bytes)")))
          << e.what();
    }
    EXPECT_TRUE(folder_entries(dir_.path()).empty()) << "nothing is left of it";
  }
}

}  // namespace
}  // namespace qv::api
