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

// Every job that is neither done nor failed is left; only those the engine sends on move, and the
// others say why they wait.
TEST(Background, LeftIsEveryUnfinishedJobAndMovingWhatTheEngineSendsOn) {
  // Declared before the state, so the folder is destroyed after it and is still there while the
  // state lets go of the database inside.
  qv::test::TempDir dir;
  AppState state;
  state.db = catalog::Db::open(dir / "catalog.sqlite");
  api::ApiOptions options;
  options.base_url = "http://127.0.0.1:9/v1";  // never asked: the engine is not started
  options.secrets = std::make_shared<keychain::MemoryStore>();
  state.api = std::make_shared<api::ApiClient>(options);
  state.uploader = std::make_shared<upload::Engine>(state.db, state.api, std::make_shared<test::RecordingEmitter>());
  // The digit in each name is the index the job has in `jobs` below, which counts on `list_jobs`
  // giving them in the order they were queued.
  for (int i = 0; i < 6; ++i) {
    const std::string name = std::to_string(i) + ".jpg";
    ASSERT_TRUE(state.db->enqueue_asset("/card/" + name, name, "jpg", 10, "ev", "Event", "b", std::nullopt));
  }
  // With no engine running, the claim made by hand is what puts a job in the uploading state.
  ASSERT_TRUE(state.db->claim_next_pending());  // the oldest, 0.jpg
  // Taken before the states change and used only for the ids, so the entries go on naming the same
  // jobs after one is done, one failed and one removed.
  const auto jobs = state.db->list_jobs();
  state.db->set_job_state(jobs[1].id, catalog::state::kDone, 100, std::nullopt);
  state.db->set_job_state(jobs[2].id, catalog::state::kFailed, 0, std::string("refused"));
  state.db->remove_job(jobs[3].id);  // archived: not there at all
  // 0 uploading, 4 and 5 pending.

  struct Counts {
    // The tally's five values in a type with a defaulted `==`, so that one check compares them all
    // and a wrong hold fails it as much as a wrong count.
    std::uint64_t left, moving, uploaded, failed;
    QueueHold hold;
    bool operator==(const Counts&) const = default;
  };
  const auto tally = [&] {
    const QueueTally t = tally_queue(state);
    return Counts{t.left, t.moving, t.uploaded, t.failed, t.hold};
  };
  // Left are 0, 4 and 5. Only 0, already claimed, is moving; 1 is the upload, 2 the failure, and
  // the archived 3 shows up in no count.
  EXPECT_EQ(tally(), (Counts{3, 1, 1, 1, QueueHold::SignedOut})) << "signed out: the queued ones wait for a sign-in";
  state.uploader->set_signed_in(true);
  // Signing in lets 4 and 5 join 0, so moving rises from 1 to 3 while left stays at 3: a hold
  // changes what moves, not what is left.
  EXPECT_EQ(tally(), (Counts{3, 3, 1, 1, QueueHold::None}));
  state.uploader->pause();
  EXPECT_EQ(tally(), (Counts{3, 1, 1, 1, QueueHold::Paused})) << "paused: the queued ones wait for the photographer";
  state.uploader->resume();
  EXPECT_EQ(tally(), (Counts{3, 3, 1, 1, QueueHold::None}));

  // What finished before the window went is not this run's.
  const JobIds before = finished_jobs(state);
  // Job 4 finishes after `before` was taken, while 1 and 2 are already in it.
  state.db->set_job_state(jobs[4].id, catalog::state::kDone, 100, std::nullopt);
  const QueueTally after = tally_queue(state, before);
  // Left are 0 and 5. The one upload is job 4, as job 1 is taken out by `before`; failed falls to
  // 0 because a failed job counts as finished too, which takes out job 2.
  EXPECT_EQ((Counts{after.left, after.moving, after.uploaded, after.failed, after.hold}),
            (Counts{2, 2, 1, 0, QueueHold::None}));
  state.uploader->stop();
}

TEST(Background, NotificationTexts) {
  // Only a count of exactly 1 takes the singular, and thousands are grouped with commas.
  const struct {
    std::uint64_t left;
    const char* text;
  } keeps[] = {
      {1, "Quorvane keeps uploading in the background — 1 file left"},
      {12, "Quorvane keeps uploading in the background — 12 files left"},
      {1234567, "Quorvane keeps uploading in the background — 1,234,567 files left"},
  };
  for (const auto& c : keeps) EXPECT_EQ(keeps_uploading_text(c.left), c.text);
  // Tallies are written as left, moving, uploaded, failed. The failed part appears only when it
  // isn't zero, but the uploaded part stays even at 0, so a run in which everything failed still
  // reads as a full sentence.
  const struct {
    QueueTally tally;
    const char* text;
  } finished[] = {
      {{0, 0, 1, 0}, "Quorvane finished uploading — 1 file uploaded"},
      {{0, 0, 1200, 0}, "Quorvane finished uploading — 1,200 files uploaded"},
      {{0, 0, 30, 2}, "Quorvane finished uploading — 30 files uploaded, 2 failed"},
      {{0, 0, 0, 3}, "Quorvane finished uploading — 0 files uploaded, 3 failed"},
  };
  for (const auto& c : finished) EXPECT_EQ(finished_uploading_text(c.tally), c.text);

  // The hold picks the wording and the count of jobs left picks the verb: "1 file waits", "200
  // files wait". Uploads already made, 3 in the second row, are not mentioned.
  const struct {
    QueueTally tally;
    const char* text;
  } stopped[] = {
      {{200, 0, 0, 0, QueueHold::SignedOut}, "Quorvane stopped uploading — 200 files wait for you to sign in"},
      {{1, 0, 3, 0, QueueHold::SignedOut}, "Quorvane stopped uploading — 1 file waits for you to sign in"},
      {{1500, 0, 0, 0, QueueHold::Paused}, "Quorvane stopped uploading — 1,500 files are paused"},
      {{1, 0, 0, 0, QueueHold::Paused}, "Quorvane stopped uploading — 1 file is paused"},
  };
  for (const auto& c : stopped) EXPECT_EQ(stopped_uploading_text(c.tally), c.text);

  // A single folder is called by its name, two or more by their number. With nothing moving, both
  // "uploading" and the file count drop out; the text for stopping takes no count at all.
  const struct {
    std::vector<std::string> folders;
    std::uint64_t moving;
    const char* keeps;
    const char* stops;
  } watching[] = {
      {{"Tethered"}, 0, "Quorvane keeps watching Tethered in the background", "Quorvane stopped watching Tethered"},
      {{"Tethered"}, 12, "Quorvane keeps uploading and watching Tethered in the background — 12 files left",
       "Quorvane stopped watching Tethered"},
      {{"A", "B"}, 1, "Quorvane keeps uploading and watching 2 folders in the background — 1 file left",
       "Quorvane stopped watching 2 folders"},
  };
  for (const auto& c : watching) {
    EXPECT_EQ(keeps_watching_text(c.folders, c.moving), c.keeps);
    EXPECT_EQ(stopped_watching_text(c.folders), c.stops);
  }
}

}  // namespace
}  // namespace qv::app
