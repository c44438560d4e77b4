// The data folder's disk fills while uploads run and frees again: the queue says it stopped and
// why, loses no outcome, and goes on by itself once the catalog takes writes again.
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/small_disk.h"
#include "upload/rig.h"

namespace qv::upload::testing {
namespace {

namespace fs = std::filesystem;
using test::Answer;


// Takes every byte left on the disk of `path`'s folder.
void fill(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(4096, 'f');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
}

TEST(UploadFullDisk, TheQueueHaltsWhileTheCatalogTakesNoWritesAndGoesOnByItself) {
  Rig rig;
  const fs::path data = rig.dir / "data";
  if (!test::mount_small_disk(data, 2 * kMiB)) GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{data};
  // The catalog on the small disk, the engine's threads (started from here) in its namespace.
  rig.engine->stop();
  rig.db->close();
  rig.db = catalog::Db::open(data / "catalog.sqlite");
  rig.engine = std::make_shared<Engine>(rig.db, rig.api, rig.emitter, fast_timings(), 4);
  rig.engine->set_signed_in(true);

  std::vector<std::string> names, ids;
  for (int i = 0; i < 8; ++i) {
    names.push_back("p" + std::to_string(i) + ".jpg");
    ids.push_back(rig.queue(rig.file(names.back(), 3000, static_cast<unsigned>(i + 1))));
  }
  // Four uploads hold in object storage while the disk fills.
  const auto gate = std::make_shared<test::FakeGate>();
  rig.platform.script_storage("PUT", "/objects/*", std::vector<Answer>(4, Answer::delayed(0ms).hold_body_at(0, gate)));
  rig.start_loop();
  ASSERT_TRUE(rig.platform.wait_for([](const auto& log) {
    return std::count_if(log.begin(), log.end(), [](const auto& r) { return r.method == "PUT"; }) == 4;
  }));
  fill(data / "filler");
  gate->open();

  const auto halted = [&](const std::vector<test::RecordingEmitter::Event>& evs) {
    return !evs.empty() && !evs.back().payload.is_null();
  };
  ASSERT_TRUE(rig.emitter->wait_for("upload://halted", halted)) << "the queue says it stopped";
  EXPECT_EQ(rig.emitter->events("upload://halted").back().payload,
            (OJson{{"reason", "disk_full"}, {"message", "database error: database or disk is full"}}));
  EXPECT_TRUE(rig.engine->halted());
  ASSERT_TRUE(rig.wait_none_running());

  fs::remove(data / "filler");
  ASSERT_TRUE(rig.emitter->wait_for("upload://halted", [](const auto& evs) { return evs.back().payload.is_null(); }));
  EXPECT_FALSE(rig.engine->halted());
  ASSERT_TRUE(rig.wait_settled());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(rig.job(ids[i]).state, "done") << rig.job(ids[i]).error.value_or("");
    const auto stored = test::fake::completed_media(rig.platform, names[i]);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].sha256, file_sha256((rig.dir / names[i]).string()));
  }
}

}  // namespace
}  // namespace qv::upload::testing
