#pragma once
// An upload engine over a real catalog and a real platform client, talking to the fake platform
// on loopback, with short timings. Single attempts run on the test's thread (run_one); the loop
// runs on the engine's threads when started (start_loop); the engine is stopped at destruction.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "api/api_client.h"
#include "catalog/db.h"
#include "error/app_error.h"
#include "keychain/keychain.h"
#include "fake_platform/fake_platform.h"
#include "fake_platform/routes_upload.h"
#include "support/host_process.h"
#include "support/recording_emitter.h"
#include "support/sha256.h"
#include "upload/engine.h"

namespace qv::upload::testing {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kMiB = 1024 * 1024;

inline Timings fast_timings() {
  Timings t;
  t.idle_wait = 50ms;
  t.claim_error_sleep = 50ms;
  t.progress_min_window = 20ms;
  t.max_retry_delay_secs = 0;
  t.part_put_timeout = 60s;
  t.part_retry_backoff = 10ms;
  t.min_part_size = 1;  // small parts keep multipart files small
  return t;
}

inline api::Timings fast_api_timings() {
  api::Timings t;
  t.request_timeout = 60s;
  t.stall_tick = 100ms;
  t.stall_while_sending = 30s;
  t.stall_awaiting_answer = 60s;
  t.connect_timeout = 2s;
  return t;
}

// SHA-256 of a file, streamed.
inline std::string file_sha256(const std::string& path) {
  test::Sha256 hash;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    hash.update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  return hash.hex();
}

// Whether storage holds one completed object named `filename`, with the bytes of the file at `path`.
inline ::testing::AssertionResult stored_once(test::FakePlatform& platform, const std::string& filename,
                                              const std::string& path) {
  const auto stored = test::fake::completed_media(platform, filename);
  if (stored.size() != 1u)
    return ::testing::AssertionFailure() << stored.size() << " completed objects named " << filename;
  if (stored[0].sha256 != file_sha256(path))
    return ::testing::AssertionFailure() << filename << " holds other bytes than " << path;
  return ::testing::AssertionSuccess();
}

// A file of `size` bytes: sparse, with a few random 4 KiB blocks so that a misplaced or missing
// range changes the hash.
inline std::string make_file(const std::filesystem::path& path, std::uint64_t size, unsigned seed = 1) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  std::mt19937_64 rng(seed);
  std::vector<char> block(4096);
  const std::uint64_t blocks = size == 0 ? 0 : std::min<std::uint64_t>(16, (size + 4095) / 4096);
  for (std::uint64_t b = 0; b < blocks; ++b) {
    for (auto& c : block) c = static_cast<char>(rng());
    const std::uint64_t off = b == 0 ? 0 : (rng() % size);
    const std::uint64_t len = std::min<std::uint64_t>(block.size(), size - off);
    EXPECT_EQ(::pwrite(fd, block.data(), len, static_cast<off_t>(off)), static_cast<ssize_t>(len));
  }
  // The very last byte is never left a hole, so truncation shows.
  if (size > 0) {
    EXPECT_EQ(::pwrite(fd, "z", 1, static_cast<off_t>(size - 1)), 1);
  }
  ::close(fd);
  return path.string();
}

struct Rig {
  explicit Rig(Timings t = fast_timings(), std::uint32_t slots = 4, api::Timings at = fast_api_timings(),
               test::FakePlatform::Options platform_options = {})
      : platform(platform_options) {
    db = catalog::Db::open(dir / "catalog.sqlite");
    api::ApiOptions o;
    o.base_url = platform.base_url();
    o.web_origin = platform.origin();
    o.secrets = std::make_shared<keychain::MemoryStore>();
    o.timings = at;
    api = std::make_shared<api::ApiClient>(o);
    account = platform.add_account({"u-1", "ph@example.com", "pw", "photographer", "Photographer", ""});
    api->set_direct_session(platform.issue_access_token(account), platform.issue_refresh_token(account));
    emitter = std::make_shared<test::RecordingEmitter>();
    engine = std::make_shared<Engine>(db, api, emitter, t, slots);
    engine->set_signed_in(true);
    (void)engine->wake_notifier().wait_for(0ms);
  }
  ~Rig() { engine->stop(); }

  // A platform client's settings that reach the platform through the loopback port `via` (a
  // TcpGate in front of it).
  api::ApiOptions api_options_via(int via) const {
    api::ApiOptions o;
    o.base_url = "http://127.0.0.1:" + std::to_string(via) + "/v1";
    o.web_origin = platform.origin();
    o.secrets = std::make_shared<keychain::MemoryStore>();
    o.timings = fast_api_timings();
    return o;
  }

  std::string file(const std::string& name, std::uint64_t size, unsigned seed = 1) {
    return make_file(dir / name, size, seed);
  }
  // Queues the file; answers the job id.
  std::string queue(const std::string& path, const std::string& event = "ev-1",
                    std::optional<std::int64_t> album = std::nullopt) {
    const auto name = std::filesystem::path(path).filename().string();
    auto ext = std::filesystem::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    const auto size = std::filesystem::file_size(path);
    EXPECT_TRUE(db->enqueue_asset(path, name, ext, size, event, "Event " + event, "batch", album));
    // The newest job of the file: a running loop may have claimed it already.
    std::string id;
    for (const auto& j : db->list_jobs())
      if (j.abs_path == path && j.event_id == event) id = j.id;
    if (id.empty()) ADD_FAILURE() << "no job for " << path;
    return id;
  }
  // Claims the next due job and runs its attempt on this thread.
  bool run_one() { return engine->run_next(); }
  types::JobDto job(const std::string& id) {
    for (const auto& j : db->list_jobs())
      if (j.id == id) return j;
    ADD_FAILURE() << "no job " << id;
    return {};
  }
  void start_loop() { engine->start(); }
  // Makes the loop look at the queue once more and waits until it has nothing it may claim.
  bool loop_looked_again() {
    const auto seen = engine->idle_cycles();
    engine->wake();
    return engine->wait_idle_cycle(seen, 10s);
  }
  // Waits until `n` upload slots are free. The loop takes one for a moment at each look at the
  // queue, so a single reading can catch it mid-look; a leaked slot never comes back.
  bool wait_slots_free(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (engine->upload_slots().available() != n) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Waits until no job task runs.
  bool wait_none_running(std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (engine->in_flight() > 0) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // Waits until no job is pending or uploading.
  bool wait_settled(std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      bool busy = engine->in_flight() > 0;
      for (const auto& j : db->list_jobs()) busy = busy || j.state == "pending" || j.state == "uploading";
      if (!busy) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  test::TempDir dir;
  test::FakePlatform platform;
  test::FakeAccount account;
  std::shared_ptr<catalog::Db> db;
  std::shared_ptr<api::ApiClient> api;
  std::shared_ptr<test::RecordingEmitter> emitter;
  std::shared_ptr<Engine> engine;
};

}  // namespace qv::upload::testing
