// A job is the file that was queued: what stands at its path later (a second card with the same
// names, a link) is not sent in its name, and what an upload sent is kept on the job.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ingest/import.h"
#include "upload/rig.h"

namespace qv::upload::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDifferentFile = "A different file is now at this place \u2014 put the card back in to upload it";

std::vector<std::string> stored_digests(test::FakePlatform& platform) {
  std::vector<std::string> out;
  for (const auto& m : test::fake::media(platform))
    if (m.completed) out.push_back(m.sha256);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> digests_of(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(file_sha256(p));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UploadIdentity, ASecondCardWithTheSameNamesIsQueuedAndTheFirstWaitsForItsCard) {
  Rig rig;
  const fs::path mount = rig.dir / "media" / "EOS_DIGITAL" / "DCIM" / "100CANON";
  const auto card = [&](unsigned seed) {
    fs::create_directories(mount);
    std::vector<std::string> files;
    for (unsigned i = 1; i <= 3; ++i)
      files.push_back(make_file(mount / ("IMG_000" + std::to_string(i) + ".JPG"), 1000 + 10 * i + seed, seed * 10 + i));
    return files;
  };
  // Uploads wait (an offline venue) while both cards are imported.
  rig.engine->set_signed_in(false);
  const auto a = card(1);
  const auto a_digests = digests_of(a);
  EXPECT_EQ(ingest::scan_and_enqueue(*rig.engine, nullptr, {mount.string()}, "ev-1", "Event", std::nullopt).queued, 3u);
  fs::rename(rig.dir / "media", rig.dir / "card-a");  // card A out of the reader
  const auto b = card(2);
  const auto b_digests = digests_of(b);
  EXPECT_EQ(ingest::scan_and_enqueue(*rig.engine, nullptr, {mount.string()}, "ev-1", "Event", std::nullopt).queued, 3u);

  rig.engine->set_signed_in(true);
  while (rig.run_one()) {
  }
  EXPECT_EQ(stored_digests(rig.platform), b_digests);
  std::size_t waiting = 0;
  for (const auto& j : rig.db->list_jobs()) {
    if (j.state == "done") continue;
    ++waiting;
    EXPECT_EQ(j.state, "failed");
    EXPECT_EQ(j.error, kDifferentFile);
  }
  EXPECT_EQ(waiting, 3u);

  // Card A back in the reader, as it was: retried, its photos are stored too.
  fs::rename(rig.dir / "media", rig.dir / "card-b");
  fs::rename(rig.dir / "card-a", rig.dir / "media");
  rig.engine->retry_failed();
  while (rig.run_one()) {
  }
  for (const auto& j : rig.db->list_jobs()) EXPECT_EQ(j.state, "done") << j.abs_path << " " << j.error.value_or("");
  auto all = a_digests;
  all.insert(all.end(), b_digests.begin(), b_digests.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(stored_digests(rig.platform), all);
  // Each done job keeps the file it sent and the digest of what it sent.
  for (const auto& path : a) {
    runtime::FileIdentity now;
    ASSERT_EQ(runtime::identity_at(path, now), 0);
    const auto delivered = rig.db->deliveries_like("ev-1", std::nullopt, path, now);
    ASSERT_FALSE(delivered.empty()) << path;
    EXPECT_EQ(delivered[0].file, now);
    EXPECT_EQ(delivered[0].sha256, file_sha256(path));
  }
}

TEST(UploadIdentity, AQueuedFileSwappedForALinkOrAnotherFileIsNotSent) {
  const struct {
    const char* what;
    std::function<void(const fs::path& queued, const fs::path& secret)> swap;
  } cases[] = {
      {"a link to a private file",
       [](const fs::path& queued, const fs::path& secret) {
         fs::remove(queued);
         fs::create_symlink(secret, queued);
       }},
      {"another file renamed over it",
       [](const fs::path& queued, const fs::path& secret) {
         fs::copy_file(secret, queued.string() + ".tmp");
         fs::rename(queued.string() + ".tmp", queued);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    fs::create_directories(rig.dir / "shared");
    fs::create_directories(rig.dir / "secret");
    const auto queued = rig.dir / "shared" / "IMG_0001.jpg";
    make_file(queued, 2000, 1);
    const auto secret = rig.dir / "secret" / "passport.jpg";
    make_file(secret, 3000, 2);
    ::chmod(secret.c_str(), 0600);
    EXPECT_EQ(ingest::scan_and_enqueue(*rig.engine, nullptr, {queued.string()}, "ev-1", "Event", std::nullopt).queued,
              1u);
    c.swap(queued, secret);
    ASSERT_TRUE(rig.run_one());
    const auto jobs = rig.db->list_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, "failed");
    EXPECT_EQ(jobs[0].error, kDifferentFile);
    EXPECT_TRUE(rig.platform.storage_requests().empty());
  }
}

// A watched file taken while its writer was still at work, and again once whole: the earlier
// object that was only its beginning is withdrawn, so the event keeps one whole photo; a file
// that changed otherwise is a new version beside the old one.
TEST(UploadIdentity, ADeliveredBeginningIsWithdrawnOnceTheWholeFileIsStored) {
  const struct {
    const char* what;
    std::string first;
    std::string then;
    bool withdrawn;
  } cases[] = {
      {"grown", std::string(300'000, 'a'), std::string(300'000, 'a') + std::string(200'000, 'b'), true},
      {"created empty, filled later", "", std::string(500'000, 'c'), true},
      {"changed", std::string(300'000, 'a'), std::string(300'000, 'x') + std::string(200'000, 'b'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    const auto path = (rig.dir / "clip.jpg").string();
    const auto take = [&](const std::string& bytes) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      ASSERT_TRUE(ingest::ingest_file(*rig.db, path, "ev-1", "Gala", "watch-1", std::nullopt));
      ASSERT_TRUE(rig.run_one());
    };
    take(c.first);
    const auto first_media = test::fake::completed_media(rig.platform, "clip.jpg").at(0).id;
    take(c.then);
    const auto jobs = rig.db->list_jobs();
    ASSERT_EQ(jobs.size(), c.withdrawn ? 1u : 2u);
    for (const auto& j : jobs) EXPECT_EQ(j.state, "done") << j.error.value_or("");
    const auto deletes = rig.platform.requests("POST", "/events/{}/media/batch-delete");
    ASSERT_EQ(deletes.size(), c.withdrawn ? 1u : 0u);
    if (c.withdrawn) {
      EXPECT_EQ(deletes[0].json()["media_ids"], nlohmann::json::array({first_media}));
    }
    // Withdrawn, it is no delivery: the beginning alone at that path would be sent again.
    if (c.withdrawn && !c.first.empty()) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << c.first;
      EXPECT_TRUE(ingest::ingest_file(*rig.db, path, "ev-1", "Gala", "watch-1", std::nullopt));
    }
  }
}

// A clip sent in parts keeps the digest of what its parts sent: touched or renamed in the watch,
// it is known as delivered without being sent again.
TEST(UploadIdentity, AClipSentInPartsIsKnownByItsBytesAfterATouchOrRename) {
  Timings t = fast_timings();
  t.single_put_limit = kMiB;
  Rig rig(t);
  test::fake::set_upload_settings(rig.platform, {true, kMiB});
  const auto path = rig.file("clip.mp4", 3 * kMiB + 5, 7);
  ASSERT_TRUE(ingest::ingest_file(*rig.db, path, "ev-1", "Gala", "watch-1", std::nullopt));
  ASSERT_TRUE(rig.run_one());
  ASSERT_EQ(test::fake::completed_media(rig.platform, "clip.mp4").at(0).multipart, true);
  const struct timespec later[2] = {{0, UTIME_OMIT}, {1'900'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_FALSE(ingest::ingest_file(*rig.db, path, "ev-1", "Gala", "watch-1", std::nullopt));
  fs::rename(path, rig.dir / "ceremony.mp4");
  EXPECT_FALSE(ingest::ingest_file(*rig.db, (rig.dir / "ceremony.mp4").string(), "ev-1", "Gala", "watch-1",
                                   std::nullopt));
}

}  // namespace
}  // namespace qv::upload::testing
