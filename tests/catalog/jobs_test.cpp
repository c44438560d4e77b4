// Assets and upload jobs: queuing, the fair claim, the engine's writes, the queue transitions,
// the start-up repairs, listings and the snapshot.
#include "app/dispatcher.h"
#include "catalog/catalog_fixture.h"
#include "error/app_error.h"

namespace qv::catalog::test {
namespace {

TEST_F(CatalogTest, EnqueueDeduplicatesOpenJobsPerEventAndAlbum) {
  const auto first = enqueue("a.jpg", "E", std::nullopt, 100);
  ASSERT_FALSE(first.empty());
  // Same path, event and album while the job is open: declined, but the asset takes the new size
  // and batch.
  for (const char* open_state : {"pending", "uploading", "paused", "failed"}) {
    SCOPED_TRACE(open_state);
    set_state(first, open_state);
    EXPECT_FALSE(db_->enqueue_asset("/photos/a.jpg", "renamed.jpg", "png", 250, "E", "Other", "b2", std::nullopt));
  }
  EXPECT_EQ(raw_->value("SELECT size_bytes || batch_id || filename || ext FROM assets"), "250b2a.jpgjpg");
  EXPECT_EQ(raw_->value("SELECT COUNT(*) FROM upload_jobs"), "1");

  // Another album is another job; a finished job does not block a new one.
  set_state(first, "pending");
  const auto with_album = enqueue("a.jpg", "E", 7);
  EXPECT_FALSE(with_album.empty());
  EXPECT_TRUE(enqueue("a.jpg", "E", 7).empty());
  for (const char* closed_state : {"done", "archived"}) {
    set_state(first, closed_state);
    EXPECT_FALSE(enqueue("a.jpg", "E").empty()) << closed_state;
    raw_->exec("UPDATE upload_jobs SET state = 'archived' WHERE id <> '" + first + "' AND album_id IS NULL");
  }
  EXPECT_EQ(raw_->job(first, "state"), "archived");

  // Another event: a new job with that event's name; the asset keeps its first event.
  const auto for_f = enqueue("a.jpg", "F");
  EXPECT_EQ(raw_->value("SELECT event_id || '/' || event_name FROM assets"), "E/Event E");
  EXPECT_EQ(raw_->job(for_f, "event_name"), "Event F");
  auto f_jobs = db_->list_jobs_for_event("F");
  ASSERT_EQ(f_jobs.size(), 1u);
  EXPECT_EQ(f_jobs[0].event_name, "Event F");

  // A fresh job's columns.
  EXPECT_EQ(raw_->job(for_f, "state || pct || retry_count || s3_uploaded || parts_uploaded"), "pending0000");
  EXPECT_EQ(raw_->job(for_f, "created_at"), "2025-03-01T10:20:30+00:00");
  EXPECT_EQ(raw_->job(for_f, "updated_at"), "2025-03-01T10:20:30+00:00");
  EXPECT_EQ(for_f.size(), 36u);
  EXPECT_EQ(for_f[14], '4');
}

// A job is the file that was queued: another file at the same path (a second card with the same
// names) is queued beside it, the same file saved again since is the job's still.
TEST_F(CatalogTest, AnOpenJobStandsOnlyForTheFileItWasQueuedFor) {
  const auto file = [](std::uint64_t inode, std::uint64_t size, std::int64_t mtime, std::int64_t ctime) {
    runtime::FileIdentity f;
    f.device = 2049;
    f.inode = inode;
    f.size = size;
    f.mtime_ns = mtime;
    f.ctime_ns = ctime;
    return f;
  };
  const auto card_a = file(11, 100, 5, 5);
  const auto queue = [&](const std::optional<runtime::FileIdentity>& f) {
    return db_->enqueue_asset("/media/DCIM/IMG_0001.JPG", "IMG_0001.JPG", "jpg", f ? f->size : 1, "E", "Event", "b",
                              std::nullopt, f);
  };
  ASSERT_TRUE(queue(card_a));
  const std::string first = raw_->value("SELECT id FROM upload_jobs");
  const struct {
    const char* what;
    std::optional<runtime::FileIdentity> file;
    bool queued;
  } cases[] = {
      {"the same file", card_a, false},
      {"card A put back: mounted anew, its file under another number", file(90, 100, 5, 5), false},
      {"an import that read no identity", std::nullopt, false},
      {"card B's photo by the same name", file(12, 140, 7, 7), true},
      {"another file of the same size and time, written since", file(13, 100, 5, 9), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(queue(c.file), c.queued);
    raw_->exec("DELETE FROM upload_jobs WHERE id <> '" + first + "'");
  }
  // Each row shows its own file's size, not that of whatever the path holds now.
  ASSERT_TRUE(queue(file(12, 140, 7, 7)));
  std::vector<std::uint64_t> sizes;
  for (const auto& job : db_->list_jobs()) sizes.push_back(job.size_bytes);
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{100, 140}));
  raw_->exec("DELETE FROM upload_jobs WHERE id <> '" + first + "'");
  // Saved again in place (the card as it was put back): the job sends it as it is now.
  const auto saved = file(90, 120, 8, 8);
  EXPECT_FALSE(queue(saved));
  EXPECT_EQ(raw_->value("SELECT COUNT(*) FROM upload_jobs"), "1");
  EXPECT_EQ(db_->claim_next_pending()->file, saved);
}

TEST_F(CatalogTest, AWatchedFileDeliveredAsItIsNotQueuedAgain) {
  constexpr std::int64_t kMtime = 1'700'000'000'123'456'789;
  // Its size and modification time only, as a catalog of an older version kept them.
  auto watched = [](std::uint64_t size, std::optional<std::int64_t> mtime) -> std::optional<runtime::FileIdentity> {
    if (!mtime) return std::nullopt;
    runtime::FileIdentity f;
    f.size = size;
    f.mtime_ns = *mtime;
    return f;
  };
  auto queue = [&](std::uint64_t size, std::optional<std::int64_t> mtime, std::optional<std::int64_t> album = std::nullopt,
                   const std::string& event = "E") {
    return db_->enqueue_asset("/photos/a.jpg", "a.jpg", "jpg", size, event, "Event", "watch-1", album,
                              watched(size, mtime), mtime.has_value());
  };
  auto newest_job = [&] { return raw_->value("SELECT id FROM upload_jobs ORDER BY rowid DESC LIMIT 1"); };
  ASSERT_TRUE(queue(100, kMtime));
  const auto first = newest_job();
  EXPECT_EQ(raw_->job(first, "file_size_bytes || '/' || file_mtime_ns"), "100/" + std::to_string(kMtime));
  db_->set_job_state(first, "done", 100, std::nullopt);

  struct Case {
    const char* what;
    std::uint64_t size;
    std::optional<std::int64_t> mtime;
    std::optional<std::int64_t> album;
    const char* event;
    bool queued;
  } cases[] = {
      {"the same file", 100, kMtime, std::nullopt, "E", false},
      {"written again", 100, kMtime + 1, std::nullopt, "E", true},
      {"another size at the same time", 101, kMtime, std::nullopt, "E", true},
      {"for another album", 100, kMtime, 7, "E", true},
      {"for another event", 100, kMtime, std::nullopt, "F", true},
      {"an import, which asks again on purpose", 100, std::nullopt, std::nullopt, "E", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(queue(c.size, c.mtime, c.album, c.event), c.queued);
    raw_->exec("DELETE FROM upload_jobs WHERE id <> '" + first + "'");
  }

  // Cleared from the list, the delivery still counts.
  EXPECT_EQ(db_->clear_completed(std::nullopt), 1u);
  EXPECT_FALSE(queue(100, kMtime));

  // The newest delivery decides: once a new version went out, the old one is news again.
  ASSERT_TRUE(queue(100, kMtime + 5));
  const auto second = newest_job();
  clock_->advance(1s);
  db_->set_job_state(second, "done", 100, std::nullopt);
  EXPECT_FALSE(queue(100, kMtime + 5));
  ASSERT_TRUE(queue(100, kMtime));

  // A job removed before it was delivered delivered nothing.
  ASSERT_TRUE(db_->enqueue_asset("/photos/b.jpg", "b.jpg", "jpg", 100, "E", "Event", "watch-1", std::nullopt,
                                 watched(100, kMtime), true));
  EXPECT_EQ(db_->remove_job(newest_job()), 1u);
  EXPECT_TRUE(db_->enqueue_asset("/photos/b.jpg", "b.jpg", "jpg", 100, "E", "Event", "watch-1", std::nullopt,
                                 watched(100, kMtime), true));
}

TEST_F(CatalogTest, EnqueueBatchIsOneAtomicStep) {
  auto rec = [](const char* name, const char* event, std::optional<std::int64_t> album = std::nullopt) {
    return AssetRecord{std::string("/photos/") + name, name, "jpg", 1, event, event, "b", album};
  };
  // Within a batch each file sees the ones before it, as separate calls would.
  EXPECT_EQ(db_->enqueue_assets({rec("a.jpg", "E"), rec("a.jpg", "E"), rec("a.jpg", "E", 7), rec("b.jpg", "F")}),
            (std::vector<bool>{true, false, true, true}));
  EXPECT_TRUE(db_->enqueue_assets({}).empty());

  raw_->exec(R"sql(CREATE TRIGGER refuse BEFORE INSERT ON upload_jobs
    WHEN (SELECT abs_path FROM assets WHERE id = NEW.asset_id) = '/photos/bad.jpg'
    BEGIN SELECT RAISE(ABORT, 'refused'); END;)sql");
  try {
    db_->enqueue_assets({rec("c.jpg", "E"), rec("bad.jpg", "E")});
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()), "database error: refused");
  }
  EXPECT_EQ(raw_->value("SELECT COUNT(*) FROM assets"), "2") << "neither file recorded";
  EXPECT_EQ(raw_->value("SELECT COUNT(*) FROM upload_jobs"), "3");
  // A single call that fails leaves no asset without its job either.
  EXPECT_THROW(enqueue("bad.jpg"), AppError);
  EXPECT_EQ(raw_->value("SELECT COUNT(*) FROM assets"), "2");
}

TEST_F(CatalogTest, ClaimIsFairAcrossEventsAndOldestFirst) {
  // Event A: 3 uploading, 50 pending; event B, newer: 1 pending. B has nothing running, so it goes first.
  for (int i = 0; i < 3; ++i) set_state(enqueue("run" + std::to_string(i) + ".jpg", "A"), "uploading");
  std::vector<std::string> a_jobs;
  for (int i = 0; i < 50; ++i) a_jobs.push_back(enqueue("a" + std::to_string(i) + ".jpg", "A"));
  clock_->advance(1s);
  const auto b_job = enqueue("b.jpg", "B");
  clock_->advance(1s);
  const auto b_later = enqueue("b2.jpg", "B");
  const auto b_third = enqueue("b3.jpg", "B");

  auto c = db_->claim_next_pending();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, b_job);
  // A has 3 running and B 1: B again.
  EXPECT_EQ(db_->claim_next_pending()->id, b_later);
  // Both at 1 running: A's job, created earlier, goes first; then B, now the one with fewer.
  raw_->exec("UPDATE upload_jobs SET state = 'done' WHERE event_id = 'A' AND state = 'uploading' AND rowid <= 2");
  raw_->exec("UPDATE upload_jobs SET state = 'done' WHERE id = '" + b_job + "'");
  EXPECT_EQ(db_->claim_next_pending()->id, a_jobs[0]);
  EXPECT_EQ(db_->claim_next_pending()->id, b_third);
  // Equal counts and equal times (all of A's jobs share one created_at): insertion order.
  EXPECT_EQ(db_->claim_next_pending()->id, a_jobs[1]);
  EXPECT_EQ(db_->claim_next_pending()->id, a_jobs[2]);
}

TEST_F(CatalogTest, ClaimTakesOnlyDueJobsWithAnAsset) {
  const auto parked = enqueue("parked.jpg");
  db_->park_job_for_retry(parked, 30, "transient: slow down");
  EXPECT_FALSE(db_->claim_next_pending()) << "not due yet";
  clock_->advance(29s);
  EXPECT_FALSE(db_->claim_next_pending());
  clock_->advance(1s);
  auto c = db_->claim_next_pending();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, parked);

  // A job whose asset row is gone (an old file without foreign keys) is never claimed.
  const auto orphan = enqueue("orphan.jpg");
  raw_->exec("DELETE FROM assets WHERE abs_path = '/photos/orphan.jpg'");
  EXPECT_FALSE(db_->claim_next_pending());
  EXPECT_EQ(raw_->job(orphan, "state"), "pending");
}

// The next attempt is stored as wall-clock time: after the clock is set back, a parked job waits
// at most the longest back-off, never the hours the clock moved.
TEST_F(CatalogTest, AJobParkedBeforeTheClockWentBackIsDueWithinTheLongestBackOff) {
  const struct {
    std::chrono::seconds delay;
    std::chrono::seconds clock_moves;
    bool due;
  } cases[] = {
      {200s, -3h, true},     // 3 h 200 s ahead of the clock
      {200s, -101s, true},   // 301 s ahead
      {200s, -100s, false},  // 300 s ahead: the longest back-off, still waiting
      {300s, 0s, false},
      {200s, 200s, true},
      {900s, 0s, false},     // a longer delay is cut to the longest one when parked
      {900s, 300s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.delay.count()) + " s parked, clock moved " + std::to_string(c.clock_moves.count()));
    const auto id =
        enqueue("p" + std::to_string(c.delay.count()) + "_" + std::to_string(c.clock_moves.count()) + ".jpg");
    db_->set_job_state(id, "uploading", 50, std::nullopt);
    db_->park_job_for_retry(id, c.delay.count(), "transient: x");
    clock_->advance(c.clock_moves);
    const auto claimed = db_->claim_next_pending();
    EXPECT_EQ(claimed.has_value(), c.due);
    if (claimed) {
      EXPECT_EQ(claimed->id, id);
    }
    clock_->advance(-c.clock_moves);
    raw_->exec("UPDATE upload_jobs SET state = 'archived'");
  }
}

TEST_F(CatalogTest, ClaimHandsOverResumeDataAndMarksTheJob) {
  const auto id = enqueue("big.mov", "E", 9, 5'000'000'000);
  db_->set_job_media(id, 42, 20);
  db_->set_job_multipart(id, "up-1", R"([{"part_number":1,"etag":"x"}])");
  db_->park_job_for_retry(id, 1, "transient: 503");
  raw_->exec("UPDATE upload_jobs SET retry_count = -4 WHERE id = '" + id + "'");  // reads as 0
  clock_->advance(2s);
  auto c = db_->claim_next_pending();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (ClaimedJob{id, "E", "/photos/big.mov", "big.mov", "jpg", 9, 42, 0, false, "up-1",
                            R"([{"part_number":1,"etag":"x"}])", true}));
  EXPECT_EQ(raw_->job(id, "state || '/' || pct || '/' || ifnull(error, 'NULL')"), "uploading/5/NULL");
  EXPECT_EQ(raw_->job(id, "next_attempt_at"), "2025-03-01T10:20:31+00:00") << "kept";
  EXPECT_EQ(raw_->job(id, "updated_at"), "2025-03-01T10:20:32+00:00");
}

TEST_F(CatalogTest, EngineWritesTouchOnlyTheirColumns) {
  const auto id = enqueue("a.jpg");
  clock_->advance(1500ms);
  struct Step {
    std::function<void()> write;
    const char* columns;  // media_id, pct, state, error, s3, upload id, parts, parts flag, duplicate
  };
  const Step steps[] = {
      {[&] { db_->set_job_media(id, 42, 20); }, "42|20|pending|NULL|0|NULL|NULL|0|0"},
      {[&] { db_->set_job_state(id, "uploading", 50, std::nullopt); }, "42|50|uploading|NULL|0|NULL|NULL|0|0"},
      {[&] { db_->set_job_s3_uploaded(id); }, "42|50|uploading|NULL|1|NULL|NULL|0|0"},
      {[&] { db_->set_job_multipart(id, "u", "[]"); }, "42|50|uploading|NULL|1|u|[]|1|0"},
      {[&] { db_->clear_job_multipart(id); }, "42|50|uploading|NULL|1|NULL|NULL|0|0"},
      {[&] { db_->set_job_duplicate(id, true); }, "42|50|uploading|NULL|1|NULL|NULL|0|1"},
      {[&] { db_->set_job_state(id, "failed", 0, "backend 500: x"); }, "42|0|failed|backend 500: x|1|NULL|NULL|0|1"},
      {[&] { db_->set_job_duplicate(id, false); }, "42|0|failed|backend 500: x|1|NULL|NULL|0|0"},
  };
  for (const auto& s : steps) {
    s.write();
    EXPECT_EQ(raw_->job(id,
                        "ifnull(media_id,'NULL')||'|'||pct||'|'||state||'|'||ifnull(error,'NULL')||'|'||s3_uploaded"
                        "||'|'||ifnull(mp_upload_id,'NULL')||'|'||ifnull(mp_parts,'NULL')||'|'||parts_uploaded||'|'"
                        "||duplicate"),
              s.columns);
  }
  EXPECT_EQ(raw_->job(id, "updated_at"), "2025-03-01T10:20:31.500+00:00");
  EXPECT_EQ(raw_->job(id, "created_at"), "2025-03-01T10:20:30+00:00");
  // An unknown id changes nothing and is no error.
  EXPECT_NO_THROW(db_->set_job_state("nope", "done", 100, std::nullopt));
  EXPECT_NO_THROW(db_->park_job_for_retry("nope", 5, "x"));
}

TEST_F(CatalogTest, ParkSetsTheNextAttemptAndCountsTheRetry) {
  const auto id = enqueue("a.jpg");
  db_->set_job_state(id, "uploading", 50, std::nullopt);
  db_->park_job_for_retry(id, 300, "transient: 429");
  db_->park_job_for_retry(id, 300, "transient: 429 again");
  EXPECT_EQ(raw_->job(id, "state || '/' || pct || '/' || error || '/' || retry_count"),
            "pending/0/transient: 429 again/2");
  EXPECT_EQ(raw_->job(id, "next_attempt_at"), "2025-03-01T10:25:30+00:00");
}

// Every queue operation against every state: what the job becomes and what the operation counts.
TEST_F(CatalogTest, StateMachine) {
  const std::vector<std::string> states = {"pending", "uploading", "paused", "failed", "done", "archived"};
  struct Op {
    const char* name;
    std::function<std::uint64_t(Db&, const std::string& id)> run;
    std::vector<std::string> result;  // state after, per start state in the order above
  };
  const Op ops[] = {
      {"pause_pending", [](Db& d, auto&) { return d.pause_pending(); },
       {"paused", "uploading", "paused", "failed", "done", "archived"}},
      {"resume_paused", [](Db& d, auto&) { return d.resume_paused(); },
       {"pending", "uploading", "pending", "failed", "done", "archived"}},
      {"retry_failed", [](Db& d, auto&) { return d.retry_failed(); },
       {"pending", "uploading", "paused", "pending", "done", "archived"}},
      {"retry_job", [](Db& d, auto& id) { return d.retry_job(id); },
       {"pending", "uploading", "paused", "pending", "done", "archived"}},
      {"remove_job", [](Db& d, auto& id) { return d.remove_job(id); },
       {"archived", "uploading", "archived", "archived", "archived", "archived"}},
      {"clear_completed(all)", [](Db& d, auto&) { return d.clear_completed(std::nullopt); },
       {"pending", "uploading", "paused", "failed", "archived", "archived"}},
      {"clear_completed(E)", [](Db& d, auto&) { return d.clear_completed(std::string("E")); },
       {"pending", "uploading", "paused", "failed", "archived", "archived"}},
      {"clear_completed(F)", [](Db& d, auto&) { return d.clear_completed(std::string("F")); },
       {"pending", "uploading", "paused", "failed", "done", "archived"}},
      {"archive_prior_done", [](Db& d, auto&) { return d.archive_prior_done(); },
       {"pending", "uploading", "paused", "failed", "archived", "archived"}},
      {"requeue_stuck", [](Db& d, auto&) { return d.requeue_stuck(); },
       {"pending", "pending", "paused", "failed", "done", "archived"}},
  };
  const auto id = enqueue("a.jpg");
  for (const auto& op : ops) {
    for (std::size_t i = 0; i < states.size(); ++i) {
      SCOPED_TRACE(std::string(op.name) + " from " + states[i]);
      raw_->exec("UPDATE upload_jobs SET state = '" + states[i] + "', updated_at = 'old'");
      const auto changed = op.run(*db_, id);
      const auto after = raw_->job(id, "state");
      EXPECT_EQ(after, op.result[i]);
      // Counted and stamped exactly when a row was written (removing an archived job re-archives it).
      const bool written = after != states[i] || (op.name == std::string("remove_job") && states[i] == "archived");
      EXPECT_EQ(changed, written ? 1u : 0u);
      EXPECT_EQ(raw_->job(id, "updated_at") != "old", written);
    }
  }
  EXPECT_EQ(db_->retry_job("nope"), 0u);
  EXPECT_EQ(db_->remove_job("nope"), 0u);
}

// While paused, every way into "pending" leads to "paused" instead, so the queue lists what the
// pause holds as it is; a resume releases all of it, and a restart keeps it held.
TEST_F(CatalogTest, APauseHoldsWhatBecomesDueUntilResumed) {
  const auto waiting = enqueue("waiting.jpg");
  const auto failed = enqueue("failed.jpg");
  const auto failed_too = enqueue("failed2.jpg");
  const auto transient = enqueue("transient.jpg");
  const auto expired = enqueue("expired.jpg");
  const auto running = enqueue("running.jpg");
  for (const auto& id : {failed, failed_too}) db_->set_job_state(id, "failed", 0, std::string("backend 500: x"));
  for (const auto& id : {transient, expired, running}) db_->set_job_state(id, "uploading", 50, std::nullopt);

  EXPECT_EQ(db_->pause_pending(), 1u);
  const auto arrived = enqueue("arrived.jpg");
  db_->park_job_for_retry(transient, 60, "network error: refused");
  db_->set_job_state(expired, "pending", 0, std::nullopt);
  EXPECT_EQ(db_->retry_job(failed), 1u);
  EXPECT_EQ(db_->retry_failed(), 1u);
  db_->set_job_state(running, "uploading", 85, std::nullopt);  // other states are written as given

  const char* cols = "state||'/'||pct||'/'||retry_count||'/'||ifnull(next_attempt_at,'NULL')";
  for (const auto& id : {waiting, arrived, failed, failed_too, expired}) EXPECT_EQ(raw_->job(id, "state"), "paused") << id;
  EXPECT_EQ(raw_->job(transient, cols), "paused/0/1/2025-03-01T10:21:30+00:00");
  EXPECT_EQ(raw_->job(running, "state"), "uploading");
  for (const auto& j : db_->list_jobs())
    EXPECT_EQ(j.state, j.id == running ? "uploading" : "paused") << j.filename;
  EXPECT_FALSE(db_->claim_next_pending().has_value());

  // Reopened, the held jobs stay paused; the hold itself does not outlive the process.
  db_ = Db::open(path_, clock_);
  EXPECT_EQ(raw_->job(arrived, "state"), "paused");
  const auto after_restart = enqueue("after-restart.jpg");
  EXPECT_EQ(raw_->job(after_restart, "state"), "pending");
  EXPECT_EQ(db_->pause_pending(), 1u);

  EXPECT_EQ(db_->resume_paused(), 7u);
  EXPECT_EQ(raw_->job(transient, cols), "pending/0/1/2025-03-01T10:21:30+00:00");  // still not due before then
  EXPECT_EQ(raw_->job(enqueue("later.jpg"), "state"), "pending");
  db_->park_job_for_retry(running, 1, "transient: t");
  EXPECT_EQ(raw_->job(running, "state"), "pending");
}

TEST_F(CatalogTest, RetryClearsTheAttempt) {
  const auto id = enqueue("a.jpg");
  db_->park_job_for_retry(id, 60, "transient: x");
  db_->set_job_state(id, "failed", 40, "backend 500: y");
  EXPECT_EQ(db_->retry_job(id), 1u);
  EXPECT_EQ(raw_->job(id, "state||'/'||pct||'/'||ifnull(error,'NULL')||'/'||retry_count||'/'||"
                          "ifnull(next_attempt_at,'NULL')"),
            "pending/0/NULL/2/NULL");
}

TEST_F(CatalogTest, RequeueStuckKeepsStoredProgressOnly) {
  const auto stored = enqueue("stored.jpg");
  const auto parts = enqueue("parts.mov");
  const auto fresh = enqueue("fresh.jpg");
  const auto some_parts = enqueue("some-parts.mov");
  for (const auto& id : {stored, parts, fresh, some_parts}) {
    db_->set_job_media(id, 42, 85);
    db_->park_job_for_retry(id, 60, "transient: t");
    db_->set_job_state(id, "uploading", 85, "old error");
  }
  // Sent whole, its answer lost: the completion tells whether storage holds it.
  const auto unanswered = enqueue("unanswered.jpg");
  db_->set_job_upload_slot(unanswered, 42, "http://s/o?X-Sig=1", 20);
  db_->park_job_for_retry(unanswered, 60, "transient: t");
  db_->set_job_state(unanswered, "uploading", 85, "old error");
  db_->set_job_put_unanswered(unanswered);
  db_->set_job_s3_uploaded(stored);
  db_->set_job_multipart(parts, "u", "[1]");
  db_->set_job_multipart(fresh, "u", "[1]");
  db_->clear_job_multipart(fresh);
  db_->set_job_multipart_progress(some_parts, "v", "{}");
  EXPECT_EQ(db_->requeue_stuck(), 5u);
  const char* cols =
      "state||'/'||pct||'/'||ifnull(media_id,'NULL')||'/'||s3_uploaded||'/'||ifnull(mp_upload_id,'NULL')||'/'||"
      "parts_uploaded||'/'||ifnull(next_attempt_at,'NULL')||'/'||error||'/'||retry_count";
  EXPECT_EQ(raw_->job(stored, cols), "pending/85/42/1/NULL/0/NULL/old error/1");
  EXPECT_EQ(raw_->job(parts, cols), "pending/85/42/0/u/1/NULL/old error/1");
  EXPECT_EQ(raw_->job(fresh, cols), "pending/0/NULL/0/NULL/0/NULL/old error/1");
  EXPECT_EQ(raw_->job(some_parts, cols), "pending/0/42/0/v/0/NULL/old error/1");
  EXPECT_EQ(raw_->job(unanswered, cols), "pending/85/42/0/NULL/0/NULL/old error/1");
  EXPECT_EQ(raw_->job(unanswered, "put_unanswered||'/'||upload_url"), "1/http://s/o?X-Sig=1");
  EXPECT_EQ(db_->requeue_stuck(), 0u);
}

// The single request's upload slot, from grant to what the platform says it holds; the claim
// hands it to the next attempt.
TEST_F(CatalogTest, TheUploadSlotIsKeptWithItsMediaAndGoesWithTheClaim) {
  const auto id = enqueue("a.jpg");
  const std::string url = "http://s/objects/m?X-Amz-Date=20250301T102030Z&X-Amz-Expires=900";
  const struct {
    std::function<void()> write;
    const char* columns;  // media_id, upload_url, s3_uploaded, put_unanswered
  } steps[] = {
      {[&] { db_->set_job_upload_slot(id, 7, url, 20); }, "7|U|0|0"},
      {[&] { db_->set_job_put_unanswered(id); }, "7|U|0|1"},
      {[&] { db_->set_job_bytes_missing(id); }, "7|U|0|0"},
      {[&] { db_->set_job_s3_uploaded(id); }, "7|U|1|0"},
      {[&] { db_->set_job_bytes_missing(id); }, "7|U|0|0"},
      {[&] { db_->set_job_put_unanswered(id); }, "7|U|0|1"},
      {[&] { db_->clear_job_upload_url(id); }, "7|NULL|0|0"},
      {[&] { db_->set_job_upload_slot(id, 8, url, 20); }, "8|U|0|0"},
      {[&] { db_->set_job_media(id, 9, 20); }, "9|NULL|0|0"},  // a multipart media has no upload URL
  };
  for (const auto& s : steps) {
    s.write();
    std::string got = raw_->job(id, "ifnull(media_id,'NULL')||'|'||ifnull(upload_url,'NULL')||'|'||s3_uploaded||'|'||"
                                    "put_unanswered");
    if (const auto at = got.find(url); at != std::string::npos) got.replace(at, url.size(), "U");
    EXPECT_EQ(got, s.columns);
  }
  db_->set_job_upload_slot(id, 10, url, 20);
  db_->set_job_put_unanswered(id);
  const auto claimed = db_->claim_next_pending();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->media_id, 10);
  EXPECT_EQ(claimed->upload_url, url);
  EXPECT_TRUE(claimed->put_unanswered);
  EXPECT_FALSE(claimed->s3_uploaded);
}

TEST_F(CatalogTest, ListingsConvertAndOrderRows) {
  const auto a = enqueue("a.jpg", "E");
  const auto b = enqueue("b.jpg", "F");
  clock_->advance(-1s);
  const auto older = enqueue("older.jpg", "E");
  raw_->exec("UPDATE upload_jobs SET event_name = '', pct = -3, duplicate = 2 WHERE id = '" + a + "'");
  raw_->exec("UPDATE upload_jobs SET pct = 250, error = 'e' WHERE id = '" + b + "'");
  raw_->exec("UPDATE assets SET size_bytes = -1 WHERE abs_path = '/photos/b.jpg'");
  set_state(enqueue("hidden.jpg"), "archived");

  const auto jobs = db_->list_jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].id, older);
  EXPECT_EQ(jobs[1], (types::JobDto{a, "E", "E", "a.jpg", "pending", 0, std::nullopt, "/photos/a.jpg", "jpg", 100, true}));
  EXPECT_EQ(jobs[2], (types::JobDto{b, "F", "Event F", "b.jpg", "pending", 100, "e", "/photos/b.jpg", "jpg", 0, false}));
  const auto e_jobs = db_->list_jobs_for_event("E");
  ASSERT_EQ(e_jobs.size(), 2u);
  EXPECT_EQ(e_jobs[0].id, older);
  EXPECT_EQ(e_jobs[1].id, a);

  // A stored value of the wrong type fails the whole listing.
  raw_->exec("UPDATE upload_jobs SET pct = 'lots' WHERE id = '" + b + "'");
  try {
    db_->list_jobs();
    ADD_FAILURE() << "listed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Db);
  }
  EXPECT_EQ(db_->list_jobs_for_event("E").size(), 2u);
}

TEST_F(CatalogTest, JobListingTextIsTheRecordsText) {
  // Texts that escape, non-ASCII, an empty event name (the id stands in), errors and none, sizes
  // at the limits, and an archived job that stays out.
  const std::string odd[] = {"a \"quoted\".jpg", "tab\tnew\nline.jpg", "caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg",
                             "back\\slash.jpg"};
  std::vector<std::string> ids;
  for (const auto& name : odd) ids.push_back(enqueue(name, name == odd[1] ? "F" : "E", std::nullopt, 7));
  raw_->exec("UPDATE upload_jobs SET event_name = '' WHERE id = '" + ids[0] + "'");
  db_->set_job_state(ids[1], "failed", 40, std::string("backend 500: {\"detail\":\"\u00e9\x01\"}"));
  db_->set_job_duplicate(ids[2], true);
  raw_->exec("UPDATE assets SET size_bytes = 9223372036854775807 WHERE abs_path = '/photos/" + odd[3] + "'");
  set_state(enqueue("hidden.jpg"), "archived");

  const auto text_of = [](const std::vector<types::JobDto>& jobs) { return app::to_text(types::to_json_array(jobs)); };
  std::string all = "prefix:";
  db_->write_jobs_json(all);
  EXPECT_EQ(all, "prefix:" + text_of(db_->list_jobs()));
  std::string of_e;
  db_->write_jobs_json(of_e, "E");
  EXPECT_EQ(of_e, text_of(db_->list_jobs_for_event("E")));
  std::string none;
  db_->write_jobs_json(none, "nobody");
  EXPECT_EQ(none, "[]");
  // A stored value of the wrong type fails the listing here too.
  raw_->exec("UPDATE upload_jobs SET pct = 'lots' WHERE id = '" + ids[0] + "'");
  std::string failed;
  EXPECT_THROW(db_->write_jobs_json(failed), AppError);
}

TEST_F(CatalogTest, SnapshotCountsPerEventInQueueOrder) {
  EXPECT_TRUE(db_->snapshot().events.empty());
  EXPECT_TRUE(db_->snapshot().jobs.empty());
  const auto first_f = enqueue("f0.jpg", "F");
  raw_->exec("UPDATE upload_jobs SET event_name = '' WHERE id = '" + first_f + "'");
  enqueue("f1.jpg", "F");
  const char* e_states[] = {"done", "done", "failed", "paused", "pending", "pending", "pending",
                            "archived", "archived", "archived", "archived"};
  int n = 0;
  for (const char* s : e_states) set_state(enqueue("e" + std::to_string(n++) + ".jpg", "E"), s);
  set_state(enqueue("g.jpg", "G"), "archived");

  const auto snap = db_->snapshot();
  EXPECT_EQ(snap.jobs.size(), 9u);
  EXPECT_EQ(snap.events, (std::vector<types::EventProgress>{{"F", "F", 0, 0, 2}, {"E", "Event E", 2, 1, 7}}));
  // The progress event's form: the same counters, the jobs as their records' text.
  const auto text = db_->snapshot_text();
  EXPECT_EQ(text.events, snap.events);
  EXPECT_EQ(text.jobs_json, app::to_text(types::to_json_array(snap.jobs)));
}

}  // namespace
}  // namespace qv::catalog::test
