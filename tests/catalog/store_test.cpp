// Opening, schema, migrations, time texts and the locking rules of the catalog.
#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "catalog/catalog_fixture.h"
#include "error/app_error.h"
#include "ingest/fixtures.h"

namespace qv::catalog::test {
namespace {

// The lists compare whole, order included, so a column that moves fails as surely as one that is
// missing. The migration tests below check against the same order, or spell out their own where an
// old file ends up with another.
const std::vector<std::string> kJobColumns = {
    "id", "asset_id", "event_id", "media_id", "state", "pct", "error", "retry_count", "duplicate",
    "created_at", "updated_at", "album_id", "event_name", "next_attempt_at", "s3_uploaded", "mp_upload_id",
    "mp_parts", "parts_uploaded", "done_at", "file_size_bytes", "file_mtime_ns",
    "upload_url", "put_unanswered", "file_ctime_ns", "file_inode", "file_device", "content_sha256"};
const std::vector<std::string> kAssetColumns = {"id", "abs_path", "filename", "ext", "size_bytes",
                                                "content_md5", "event_id", "event_name", "batch_id", "created_at"};
const std::vector<std::string> kStagedColumns = {"id", "abs_path", "filename", "ext", "size_bytes", "media_type",
                                                 "event_id", "event_name", "album_id", "album_name", "is_duplicate",
                                                 "created_at", "checked_at"};

TEST_F(CatalogTest, NewFileHasTheSchema) {
  EXPECT_EQ(raw_->column_names("upload_jobs"), kJobColumns);
  EXPECT_EQ(raw_->column_names("assets"), kAssetColumns);
  EXPECT_EQ(raw_->column_names("staged_batch"), kStagedColumns);
  std::set<std::string> indexes;
  // An index missing from the list below is no failure: the check asks for these four names and
  // lets others exist, such as idx_jobs_visible, which the damage test uses.
  for (auto& r : raw_->rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"))
    indexes.insert(r[0]);
  for (const char* name : {"idx_jobs_state", "idx_jobs_asset", "idx_jobs_event_state", "idx_staged_event"})
    EXPECT_TRUE(indexes.count(name)) << name;
  // The tests of the journal below rest on this mode: the "-wal" file they look for exists in it
  // alone.
  EXPECT_EQ(raw_->value("PRAGMA journal_mode"), "wal");
  // Defaults of the migrated columns on a fresh job.
  const auto id = enqueue("a.jpg");
  // SQL joins the five values as text, and one NULL among them would turn the whole result into
  // NULL. So "00000" shows both that each default is 0 and that none is missing.
  EXPECT_EQ(raw_->job(id, "duplicate || s3_uploaded || parts_uploaded || pct || retry_count"), "00000");
  EXPECT_EQ(raw_->job(id, "album_id") + raw_->job(id, "next_attempt_at") + raw_->job(id, "mp_parts"), "NULLNULLNULL");
}

// Opening runs the migrations and the backfill of event names again, on a file that needs neither.
// The rows are varied on purpose, with a job that has a media id, one in another event and a
// staged file with an album, so that a step that rewrites any of them shows up in the dump.
TEST_F(CatalogTest, ReopeningChangesNoData) {
  enqueue("a.jpg");
  const auto b = enqueue("b.jpg", "F", 7);
  db_->set_job_media(b, 42, 20);
  db_->stage_insert("E", "Event E", 3, "Album", {{"/s/x.jpg", "x.jpg", "jpg", 5, "photo"}});
  const auto dump = [&] {
    // Each query names its order, since SQL promises none without it. Job ids are text, so the
    // jobs go by rowid instead.
    return std::make_tuple(raw_->rows("SELECT * FROM assets ORDER BY id"),
                           raw_->rows("SELECT * FROM upload_jobs ORDER BY rowid"),
                           raw_->rows("SELECT * FROM staged_batch ORDER BY id"));
  };
  const auto before = dump();
  db_.reset();
  db_ = Db::open(path_, clock_);
  EXPECT_EQ(dump(), before);
}

// The orderly quit: the journal is folded into the file and removed, and what still runs meets
// an error instead of a closed handle.
TEST_F(CatalogTest, CloseFoldsTheJournalAndLaterUseFails) {
  const auto id = enqueue("a.jpg");
  db_->stage_insert("E", "Event E", std::nullopt, std::nullopt, {{"/s/x.jpg", "x.jpg", "jpg", 5, "photo"}});
  raw_.reset();  // the last connection to close removes the journal
  db_->close();
  // A second close must be harmless, as the quit may reach it by more than one way.
  db_->close();
  EXPECT_FALSE(std::filesystem::exists(path_.string() + "-wal"));
  // Opened after the check above and not before, because a connection that reads a WAL catalog can
  // create the journal file again. That the job is found now shows it was folded into the main
  // file.
  raw_ = std::make_unique<Raw>(path_);
  EXPECT_EQ(raw_->job(id, "state"), "pending");
  const std::function<void()> uses[] = {
      [&] { enqueue("b.jpg"); },
      [&] { db_->claim_next_pending(); },
      [&] { db_->list_jobs(); },
      [&] { db_->stage_list("E"); },
      [&] { db_->checkpoint(); },
  };
  for (const auto& use : uses) {
    try {
      use();
      // ADD_FAILURE records and goes on without throwing, so the remaining uses are still tried.
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(std::string(e.what()), "database error: the catalog is closed");
    }
  }
  // This question is answered with false rather than an error: the path was staged above, yet a
  // closed catalog lets nothing be served.
  EXPECT_FALSE(db_->is_path_servable("/s/x.jpg"));
}

TEST(CatalogOpen, OlderSchemaMigrates) {
  qv::test::TempDir dir;
  const auto path = dir / "catalog.sqlite";
  {
    // A catalog of the first version: no event names, no duplicate flag, no resume columns.
    Raw old(path);
    old.exec(R"sql(
      CREATE TABLE assets (id INTEGER PRIMARY KEY AUTOINCREMENT, abs_path TEXT NOT NULL UNIQUE,
        filename TEXT NOT NULL, ext TEXT NOT NULL, size_bytes INTEGER NOT NULL,
        content_md5 TEXT NOT NULL DEFAULT '', event_id TEXT NOT NULL, batch_id TEXT NOT NULL,
        created_at TEXT NOT NULL);
      CREATE TABLE upload_jobs (id TEXT PRIMARY KEY, asset_id INTEGER NOT NULL, event_id TEXT NOT NULL,
        media_id INTEGER, state TEXT NOT NULL, pct INTEGER NOT NULL DEFAULT 0, error TEXT,
        retry_count INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
        FOREIGN KEY(asset_id) REFERENCES assets(id));
      INSERT INTO assets VALUES (1, '/p/a.jpg', 'a.jpg', 'jpg', 10, '', 'E', 'b', '2024-01-01T00:00:00+00:00');
      INSERT INTO upload_jobs VALUES ('j1', 1, 'E', NULL, 'pending', 0, NULL, 0,
        '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
    )sql");
  }
  {
    auto db = Db::open(path);
    Raw raw(path);
    EXPECT_EQ(raw.column_names("assets").back(), "event_name");
    // The added columns stand behind the old ones, so this order differs from kJobColumns:
    // duplicate follows updated_at here, and retry_count there. Code that reads a row by position
    // instead of by name would mix up the two kinds of file.
    EXPECT_EQ(raw.column_names("upload_jobs"),
              (std::vector<std::string>{"id", "asset_id", "event_id", "media_id", "state", "pct", "error",
                                        "retry_count", "created_at", "updated_at", "duplicate", "album_id",
                                        "event_name", "next_attempt_at", "s3_uploaded", "mp_upload_id", "mp_parts",
                                        "parts_uploaded", "done_at", "file_size_bytes", "file_mtime_ns",
                                        "upload_url", "put_unanswered", "file_ctime_ns", "file_inode", "file_device",
                                        "content_sha256"}));
    // The old job is listed and claimable; its name falls back to the event id.
    auto jobs = db->list_jobs();
    // An ASSERT, because jobs[0] on an empty list would be undefined behaviour rather than a
    // failed test.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].event_name, "E");
    // A name given to the asset later is backfilled into the job at the next open.
    raw.exec("UPDATE assets SET event_name = 'Wedding'");
  }
  // The block above has closed both connections, so this is a fresh open, and the backfill runs
  // with the asset's new name in place. The job then answers "Wedding" where it fell back to "E"
  // before.
  auto db = Db::open(path);
  EXPECT_EQ(db->list_jobs().at(0).event_name, "Wedding");
  auto claimed = db->claim_next_pending();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->id, "j1");
  EXPECT_FALSE(claimed->s3_uploaded);
}

// A catalog that kept only the size and modification time of watched files: its jobs keep them
// as a partial identity, an import's job without one still uploads, and what was delivered is
// still known as delivered.
TEST(CatalogOpen, ACatalogOfSizesAndTimesKeepsItsQueueAndDeliveries) {
  qv::test::TempDir dir;
  const auto path = dir / "catalog.sqlite";
  {
    // This open makes a complete catalog of the present form. The next block then replaces just
    // upload_jobs, so assets and staged_batch need no old definition here.
    auto db = Db::open(path);
  }
  {
    Raw old(path);
    old.exec(R"sql(
      DROP TABLE upload_jobs;
      CREATE TABLE upload_jobs (id TEXT PRIMARY KEY, asset_id INTEGER NOT NULL, event_id TEXT NOT NULL,
        media_id INTEGER, state TEXT NOT NULL, pct INTEGER NOT NULL DEFAULT 0, error TEXT,
        retry_count INTEGER NOT NULL DEFAULT 0, duplicate INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL, album_id INTEGER, event_name TEXT NOT NULL DEFAULT '', next_attempt_at TEXT,
        s3_uploaded INTEGER NOT NULL DEFAULT 0, mp_upload_id TEXT, mp_parts TEXT,
        parts_uploaded INTEGER NOT NULL DEFAULT 0, done_at TEXT, file_size_bytes INTEGER, file_mtime_ns INTEGER,
        FOREIGN KEY(asset_id) REFERENCES assets(id));
      INSERT INTO assets (id, abs_path, filename, ext, size_bytes, event_id, batch_id, created_at) VALUES
        (1, '/w/a.jpg', 'a.jpg', 'jpg', 10, 'E', 'watch-1', '2024-01-01T00:00:00+00:00'),
        (2, '/p/b.jpg', 'b.jpg', 'jpg', 20, 'E', 'b', '2024-01-01T00:00:00+00:00');
      INSERT INTO upload_jobs (id, asset_id, event_id, state, created_at, updated_at, done_at, file_size_bytes,
        file_mtime_ns) VALUES
        ('delivered', 1, 'E', 'done', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:01+00:00',
         '2024-01-01T00:00:01+00:00', 10, 1700000000000000001),
        ('imported', 2, 'E', 'pending', '2024-01-01T00:00:02+00:00', '2024-01-01T00:00:02+00:00', NULL, NULL, NULL);
    )sql");
  }
  auto db = Db::open(path);
  Raw raw(path);
  // The old table lacked only the last six columns, upload_url to content_sha256. Added at the
  // end, they give the same order as a new file, unlike in the test above.
  EXPECT_EQ(raw.column_names("upload_jobs"), kJobColumns);
  const auto claimed = db->claim_next_pending();
  ASSERT_TRUE(claimed);
  // The delivered job is done, so the import is the one left to claim. Its size and time are NULL,
  // which must come out as no identity at all and not as a file of size 0.
  EXPECT_EQ(claimed->id, "imported");
  EXPECT_FALSE(claimed->file);

  // The file as it is found on disk now. Size and modification time equal those of the delivered
  // row, while device, inode and change time are things that row has no values for.
  runtime::FileIdentity now;
  now.device = 8;
  now.inode = 12;
  now.size = 10;
  now.mtime_ns = 1700000000000000001;
  now.ctime_ns = 1700000000000000009;
  // What the old row lacks must not count as a difference: 10 bytes and a time ending in 001
  // match, so the file is known as delivered and nothing is queued. Were the empty columns
  // compared too, each delivered file would be uploaded again after the migration.
  EXPECT_FALSE(db->enqueue_asset("/w/a.jpg", "a.jpg", "jpg", 10, "E", "", "watch-2", std::nullopt, now, true));
  // One nanosecond is enough to make it another file, so it is queued. This also shows that the
  // time is kept as a full 64-bit integer, since a double could not tell the two values apart.
  now.mtime_ns += 1;
  EXPECT_TRUE(db->enqueue_asset("/w/a.jpg", "a.jpg", "jpg", 10, "E", "", "watch-2", std::nullopt, now, true));
  const auto queued = db->claim_next_pending();
  ASSERT_TRUE(queued);
  // A job queued now carries the full identity, with the device, inode and change time that the
  // migrated row had to do without.
  EXPECT_EQ(queued->file, now);
}

TEST(CatalogOpen, UnopenableCatalogIsADatabaseError) {
  qv::test::TempDir dir;
  std::filesystem::create_directory(dir / "folder.sqlite");
  // SQLite does not look at the content when it opens a file, but at the first read. The error for
  // this case therefore depends on the open also reading something.
  std::ofstream(dir / "garbage.sqlite") << std::string(4096, 'x');
  struct Case {
    std::string name;
    std::filesystem::path path;
  };
  // In the last case a C string would end at the NUL, and a catalog named "a" would be created
  // without complaint. The NUL is built as a string of length 1 because a literal would be cut off
  // there.
  const Case cases[] = {
      {"a folder", dir / "folder.sqlite"},
      {"not a database", dir / "garbage.sqlite"},
      {"missing parent folder", dir / "missing" / "catalog.sqlite"},
      {"NUL in the path", std::filesystem::path(std::string((dir / "a").native() + std::string(1, '\0') + "b"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Db::open(c.path);
      ADD_FAILURE() << "opened";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Db);
      EXPECT_TRUE(std::string(e.what()).starts_with("database error: ")) << e.what();
      EXPECT_GT(e.detail().size(), 0u);
    }
  }
}

// SQLite opens a catalog it may not write for reading only, without a word: the queue would stay
// "pending" for ever. Refused at the open, naming the file.
TEST(CatalogOpen, ReadOnlyCatalogIsRefused) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& folder)> make_read_only;
  };
  // The folder counts as well as the file: in WAL mode SQLite keeps the journal and its index
  // beside the catalog, and has to be able to create them.
  const Case cases[] = {
      {"read-only file", [](const auto& folder) { std::filesystem::permissions(folder / "catalog.sqlite", std::filesystem::perms(0444)); }},
      {"read-only folder", [](const auto& folder) { std::filesystem::permissions(folder, std::filesystem::perms(0555)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::TempDir dir;
    const auto folder = dir / "data";
    std::filesystem::create_directory(folder);
    const auto path = folder / "catalog.sqlite";
    // The catalog must exist with a job in it before the permissions change. The handle is a
    // temporary, so it is closed at the end of this statement.
    Db::open(path)->enqueue_asset("/p/a.jpg", "a.jpg", "jpg", 1, "E", "E", "b", std::nullopt);
    c.make_read_only(folder);
    std::string answer;
    // Permission bits do not stop root, so the open goes through this helper. The outcome is kept
    // in answer and compared afterwards, which makes an unexpected success or another kind of
    // error readable in the failure.
    qv::test::run_without_permission_bypass([&] {
      try {
        Db::open(path);
        answer = "opened";
      } catch (const AppError& e) {
        answer = std::string(e.kind() == AppError::Kind::Db ? "Db: " : "other: ") + e.what();
      }
    });
    EXPECT_EQ(answer, "Db: database error: the catalog cannot be written (its file or its folder is read-only): " +
                          path.string());
  }
}

// A damaged page would answer every listing with "database disk image is malformed" while the
// start looked fine.
TEST(CatalogOpen, DamagedCatalogIsRefused) {
  // A table with rows, an index and a table without rows. Listing the jobs would not touch the
  // last one, so the check at the open has to cover the whole file and not just what the queue
  // reads.
  for (const char* damaged : {"upload_jobs", "idx_jobs_visible", "staged_batch"}) {
    SCOPED_TRACE(damaged);
    qv::test::TempDir dir;
    const auto path = dir / "catalog.sqlite";
    {
      // Closed at the end of the block, so that the pages are in the main file. With a journal
      // left over, SQLite would read its copies of them and the damage below would go unseen.
      auto db = Db::open(path);
      for (const char* name : {"a.jpg", "b.jpg"})
        db->enqueue_asset(std::string("/p/") + name, name, "jpg", 1, "E", "E", "b", std::nullopt);
    }
    long page = 0, page_size = 0;
    {
      Raw raw(path);
      page = std::stol(raw.value(std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + damaged + "'"));
      page_size = std::stol(raw.value("PRAGMA page_size"));
    }
    {
      // Opened for reading as well as writing, since writing alone would empty the file first.
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      // SQLite counts pages from 1: page 5 of a file with pages of 4096 bytes begins at 4 * 4096 =
      // 16384. Page 1 with the file header stays whole, so the file still passes for a database.
      f.seekp((page - 1) * page_size);
      f << std::string(static_cast<std::size_t>(page_size), '\x5a');
    }
    try {
      Db::open(path);
      ADD_FAILURE() << "opened";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Db);
      const std::string text = e.what();
      EXPECT_TRUE(text.starts_with("database error: the catalog is damaged (")) << text;
      // The words between the brackets come from the check and vary with the damage, so just the
      // two ends of the text are compared.
      EXPECT_TRUE(text.ends_with("): " + path.string())) << text;
    }
  }
}

TEST(CatalogTime, TextFormAndOrder) {
  using namespace std::chrono;
  const auto t = base_time();
  struct Case {
    system_clock::duration offset;
    const char* text;
  };
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 120 ms gives .120, one
  // microsecond more gives .120001. The rows must stay in ascending order, because each text is
  // compared with the one before.
  const Case cases[] = {
      {0ns, "2025-03-01T10:20:30+00:00"},
      {120ms, "2025-03-01T10:20:30.120+00:00"},
      {120001us, "2025-03-01T10:20:30.120001+00:00"},
      {121ms, "2025-03-01T10:20:30.121+00:00"},
      {121000001ns, "2025-03-01T10:20:30.121000001+00:00"},
      {1s, "2025-03-01T10:20:31+00:00"},
  };
  std::string previous;
  for (const auto& c : cases) {
    const auto text = time_text(t + c.offset);
    EXPECT_EQ(text, c.text);
    // Queries can compare the texts as they are, because '+' sorts before '.' and '.' before the
    // digits do not matter within one second: "30+00:00" comes before "30.120+00:00", and that
    // before "30.120001+00:00". With "Z" for the zone, the whole second would sort last.
    EXPECT_LT(previous, text) << "sorts after the one before";
    previous = text;
  }
  // Before 1970 the count is negative and has to be rounded down to the day. Rounded toward zero,
  // -1 s would fall on 1 January 1970 with a negative time of day.
  EXPECT_EQ(time_text(system_clock::time_point(seconds(-1))), "1969-12-31T23:59:59+00:00");
}

TEST_F(CatalogTest, ConcurrentCallersAreSerialised) {
  // Imports, the claim and listings from many threads at once: no error, and no job claimed twice.
  constexpr int kThreads = 6, kFiles = 40;
  // Guards the vector alone. The catalog is called without it, so that its own locking is what
  // gets tested.
  std::mutex mu;
  std::vector<std::string> claimed;
  std::vector<std::thread> threads;
  std::atomic<int> errors{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < kFiles; ++i) {
          // Thread and file number make each path unique, so each call adds a job. The events are
          // shared, threads 0 and 3 both using E0.
          db_->enqueue_asset("/p/" + std::to_string(t) + "-" + std::to_string(i), "f", "jpg", 1,
                             "E" + std::to_string(t % 3), "", "b", std::nullopt);
          if (auto job = db_->claim_next_pending()) {
            std::lock_guard lock(mu);
            claimed.push_back(job->id);
          }
          (void)db_->snapshot();
        }
      } catch (const AppError&) {
        // An exception that left the thread would end the whole program, so it is counted here and
        // checked after the join.
        ++errors;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  // The set drops repeated ids, so the sizes are equal only if no job was handed out twice.
  EXPECT_EQ(claimed.size(), std::set<std::string>(claimed.begin(), claimed.end()).size());
  EXPECT_EQ(raw_->value("SELECT COUNT(*) FROM upload_jobs"), std::to_string(kThreads * kFiles));
}

// A reader of an older snapshot holds the fold of the journal up: writes go on meanwhile, and the
// fold ends once that reader does.
TEST_F(CatalogTest, AFoldWaitingForAReaderHoldsNoWriteUp) {
  // Enough rows that the catalog file has to grow when they are folded in, which is the sign of
  // progress the wait below looks for.
  std::vector<AssetRecord> files;
  for (int i = 0; i < 300; ++i)
    files.push_back({"/p/" + std::to_string(i) + ".jpg", "f.jpg", "jpg", 1, "E", "", "b", {}});
  db_->enqueue_assets(files);
  const auto id = raw_->value("SELECT id FROM upload_jobs LIMIT 1");
  // A plain BEGIN takes no snapshot yet. The first read does, which is why the SELECT follows at
  // once.
  raw_->exec("BEGIN");
  (void)raw_->value("SELECT COUNT(*) FROM upload_jobs");  // the reader's snapshot
  db_->set_job_state(id, "uploading", 5, std::nullopt);   // newer than it
  const auto size = [&] { return std::filesystem::file_size(path_); };
  const auto before = size();
  std::atomic<bool> ended{false};
  std::exception_ptr error;
  std::thread fold([&] {
    try {
      db_->checkpoint();
    } catch (...) {
      error = std::current_exception();
    }
    ended = true;
  });
  // What the reader allows is in the file: the fold waits for the rest.
  for (const auto until = std::chrono::steady_clock::now() + 10s; size() == before;) {
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GT(size(), before);
  // Written while the fold is still waiting. If ended were already true, the check below would say
  // nothing about a write during the wait.
  db_->set_job_state(id, "failed", 0, "x");
  EXPECT_FALSE(ended) << "the write waited for the fold";
  // This lets go of the old snapshot, so the fold can copy the rest and finish. Without it the
  // join would wait on a reader that stays.
  raw_->exec("COMMIT");
  fold.join();
  EXPECT_FALSE(error);
  // The journal is emptied but not removed, because connections to the catalog are still open.
  EXPECT_EQ(std::filesystem::file_size(path_.string() + "-wal"), 0u);
  EXPECT_EQ(raw_->job(id, "state"), "failed");
}

TEST_F(CatalogTest, TwoConnectionsNeverClaimTheSameJob) {
  // A second process over the same file: each claim is one immediate transaction.
  auto second = Db::open(path_, clock_);
  const auto only = enqueue("only.jpg");
  auto first_claim = db_->claim_next_pending();
  ASSERT_TRUE(first_claim);
  EXPECT_EQ(first_claim->id, only);
  // The second connection must see the claim the first one committed, and find nothing left.
  EXPECT_FALSE(second->claim_next_pending());

  constexpr int kJobs = 200;
  for (int i = 0; i < kJobs; ++i) enqueue("f" + std::to_string(i) + ".jpg", i % 2 ? "A" : "B");
  std::vector<std::string> got[2];
  // Two tight loops can starve one connection past the busy timeout on a saturated machine; that
  // answer ("database is locked") is allowed, a job claimed twice is not.
  auto drain = [](Db& db, std::vector<std::string>& out) {
    for (;;) {
      try {
        auto j = db.claim_next_pending();
        if (!j) return;
        out.push_back(j->id);
      } catch (const qv::AppError& e) {
        // A busy answer leads to another try, so no job is left behind because of it. Any other
        // error is thrown on and ends the program.
        if (std::string(e.what()).find("database is locked") == std::string::npos) throw;
      }
    }
  };
  std::thread a([&] { drain(*db_, got[0]); });
  std::thread b([&] { drain(*second, got[1]); });
  a.join();
  b.join();
  std::set<std::string> all(got[0].begin(), got[0].end());
  all.insert(got[1].begin(), got[1].end());
  // Both counts are needed: the sum alone would still be 200 if one job were lost and another
  // claimed twice.
  EXPECT_EQ(got[0].size() + got[1].size(), static_cast<std::size_t>(kJobs));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kJobs));
  // The one more is only.jpg, claimed at the start and still uploading.
  EXPECT_EQ(raw_->value("SELECT COUNT(*) FROM upload_jobs WHERE state = 'uploading'"), std::to_string(kJobs + 1));
}

}  // namespace
}  // namespace qv::catalog::test
