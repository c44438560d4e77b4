// What closing the window leaves the process to do, and the notifications' texts.
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "app/background.h"
#include "catalog/db.h"
#include "keychain/keychain.h"
#include "support/host_process.h"
#include "support/recording_emitter.h"
#include "upload/engine.h"

namespace qv::app {
namespace {

TEST(Background, LeftAreTheUploadsRunningAndThoseTheEngineWillClaim) {
  qv::test::TempDir dir;
  AppState state;
  state.db = catalog::Db::open(dir / "catalog.sqlite");
  api::ApiOptions options;
  options.base_url = "http://127.0.0.1:9/v1";  // never asked: the engine is not started
  options.secrets = std::make_shared<keychain::MemoryStore>();
  state.api = std::make_shared<api::ApiClient>(options);
  state.uploader = std::make_shared<upload::Engine>(state.db, state.api, std::make_shared<test::RecordingEmitter>());
  for (int i = 0; i < 6; ++i) {
    const std::string name = std::to_string(i) + ".jpg";
    ASSERT_TRUE(state.db->enqueue_asset("/card/" + name, name, "jpg", 10, "ev", "Event", "b", std::nullopt));
  }
  ASSERT_TRUE(state.db->claim_next_pending());  // the oldest, 0.jpg
  const auto jobs = state.db->list_jobs();
  state.db->set_job_state(jobs[1].id, catalog::state::kDone, 100, std::nullopt);
  state.db->set_job_state(jobs[2].id, catalog::state::kFailed, 0, std::string("refused"));
  state.db->remove_job(jobs[3].id);  // archived: not there at all
  // 0 uploading, 4 and 5 pending.

  const auto tally = [&] {
    const QueueTally t = tally_queue(state);
    return std::vector<std::uint64_t>{t.left, t.uploaded, t.failed};
  };
  EXPECT_EQ(tally(), (std::vector<std::uint64_t>{1, 1, 1})) << "signed out: only the running upload goes on";
  state.uploader->set_signed_in(true);
  EXPECT_EQ(tally(), (std::vector<std::uint64_t>{3, 1, 1}));
  state.uploader->pause();
  EXPECT_EQ(tally(), (std::vector<std::uint64_t>{1, 1, 1})) << "paused: the queued ones wait for the photographer";
  state.uploader->resume();
  EXPECT_EQ(tally(), (std::vector<std::uint64_t>{3, 1, 1}));
  state.uploader->stop();
}

TEST(Background, NotificationTexts) {
  const struct {
    std::uint64_t left;
    const char* text;
  } keeps[] = {
      {1, "Quorvane keeps uploading in the background — 1 file left"},
      {12, "Quorvane keeps uploading in the background — 12 files left"},
      {1234567, "Quorvane keeps uploading in the background — 1,234,567 files left"},
  };
  for (const auto& c : keeps) EXPECT_EQ(keeps_uploading_text(c.left), c.text);
  const struct {
    QueueTally tally;
    const char* text;
  } finished[] = {
      {{0, 1, 0}, "Quorvane finished uploading — 1 file uploaded"},
      {{0, 1200, 0}, "Quorvane finished uploading — 1,200 files uploaded"},
      {{0, 30, 2}, "Quorvane finished uploading — 30 files uploaded, 2 failed"},
      {{0, 0, 3}, "Quorvane finished uploading — 0 files uploaded, 3 failed"},
  };
  for (const auto& c : finished) EXPECT_EQ(finished_uploading_text(c.tally), c.text);
}

}  // namespace
}  // namespace qv::app
