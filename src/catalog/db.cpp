/*
 * Keeps the upload queue and the staged review batch in one SQLite file. Db::open builds the
 * schema, runs the migrations, proves that the file takes writes and then opens extra read
 * connections. Changes hold mu_ and use conn_, while listings and lookups go through read(), which
 * borrows a reader or falls back to the writer. A waiting job is claimed into uploading, and the
 * setters then record its progress and move it to its next state. Leaving the queue means the
 * archived state and not a delete, because later imports are compared with what was delivered
 * before.
 */
#include "catalog/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "error/app_error.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "runtime/text_buffers.h"
#include "runtime/uuid.h"
#include "types/json_writer.h"

namespace qv::catalog {

namespace {

constexpr const char* kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA busy_timeout=5000;
PRAGMA foreign_keys=ON;
-- The listings and the claim read indexes spread over the whole file; SQLite's 2 MiB default
-- makes them re-read pages from the OS on every call once the queue is large.
PRAGMA cache_size=-32768;
CREATE TABLE IF NOT EXISTS assets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  abs_path TEXT NOT NULL UNIQUE,
  filename TEXT NOT NULL,
  ext TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  content_md5 TEXT NOT NULL DEFAULT '',
  event_id TEXT NOT NULL,
  event_name TEXT NOT NULL DEFAULT '',
  batch_id TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS upload_jobs (
  id TEXT PRIMARY KEY,
  asset_id INTEGER NOT NULL,
  event_id TEXT NOT NULL,
  media_id INTEGER,
  state TEXT NOT NULL,
  pct INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  retry_count INTEGER NOT NULL DEFAULT 0,
  duplicate INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(asset_id) REFERENCES assets(id)
);
CREATE INDEX IF NOT EXISTS idx_jobs_state ON upload_jobs(state);
CREATE INDEX IF NOT EXISTS idx_jobs_asset ON upload_jobs(asset_id);
CREATE INDEX IF NOT EXISTS idx_jobs_event_state ON upload_jobs(event_id, state);
-- The claim walks the events with pending jobs and takes each one's oldest job from here, so its
-- cost does not grow with the number of pending jobs.
CREATE INDEX IF NOT EXISTS idx_jobs_claim ON upload_jobs(state, event_id, created_at);
-- resolve_local_originals runs on the main thread; without this it scans every job per id.
CREATE INDEX IF NOT EXISTS idx_jobs_media ON upload_jobs(media_id);
-- The listings walk the visible jobs in queue order here instead of sorting tens of thousands of
-- rows each time; archived rows, which only ever grow, are not in it. The listing's WHERE must
-- name the states exactly so for SQLite to use it.
CREATE INDEX IF NOT EXISTS idx_jobs_visible ON upload_jobs(created_at)
  WHERE state IN ('pending', 'uploading', 'paused', 'failed', 'done');
CREATE TABLE IF NOT EXISTS staged_batch (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  abs_path TEXT NOT NULL,
  filename TEXT NOT NULL,
  ext TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  media_type TEXT NOT NULL,
  event_id TEXT NOT NULL,
  event_name TEXT NOT NULL DEFAULT '',
  album_id INTEGER,
  album_name TEXT,
  is_duplicate INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  UNIQUE(abs_path, event_id)
);
CREATE INDEX IF NOT EXISTS idx_staged_event ON staged_batch(event_id);
)sql";

// Run on every open, in order. Most fail because the column exists already; that is expected.
constexpr const char* kMigrations[] = {
    "ALTER TABLE assets ADD COLUMN event_name TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE upload_jobs ADD COLUMN duplicate INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE upload_jobs ADD COLUMN album_id INTEGER",
    "ALTER TABLE upload_jobs ADD COLUMN event_name TEXT NOT NULL DEFAULT ''",
    "UPDATE upload_jobs SET event_name = COALESCE((SELECT a.event_name FROM assets a WHERE a.id = "
    "upload_jobs.asset_id), '') WHERE event_name = ''",
    "ALTER TABLE upload_jobs ADD COLUMN next_attempt_at TEXT",
    "ALTER TABLE upload_jobs ADD COLUMN s3_uploaded INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE upload_jobs ADD COLUMN mp_upload_id TEXT",
    "ALTER TABLE upload_jobs ADD COLUMN mp_parts TEXT",
    "ALTER TABLE upload_jobs ADD COLUMN parts_uploaded INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE upload_jobs ADD COLUMN done_at TEXT",
    "ALTER TABLE staged_batch ADD COLUMN checked_at TEXT",
    "ALTER TABLE upload_jobs ADD COLUMN file_size_bytes INTEGER",
    "ALTER TABLE upload_jobs ADD COLUMN file_mtime_ns INTEGER",
    "ALTER TABLE upload_jobs ADD COLUMN upload_url TEXT",
    "ALTER TABLE upload_jobs ADD COLUMN put_unanswered INTEGER NOT NULL DEFAULT 0",
    // The rest of the file's identity, and the digest of what a finished upload sent.
    "ALTER TABLE upload_jobs ADD COLUMN file_ctime_ns INTEGER",
    "ALTER TABLE upload_jobs ADD COLUMN file_inode INTEGER",
    "ALTER TABLE upload_jobs ADD COLUMN file_device INTEGER",
    "ALTER TABLE upload_jobs ADD COLUMN content_sha256 TEXT",
    "CREATE INDEX IF NOT EXISTS idx_jobs_file ON upload_jobs(file_device, file_inode)",
};

// SQLite integers are signed 64-bit, so a larger size is capped at the maximum and does not turn
// negative.
std::int64_t stored_size(std::uint64_t size) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()));
}
std::uint64_t read_size(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }
// Clamped before the narrowing cast: a stored 300 reads as 100, where a bare cast would give 44.
std::uint8_t read_pct(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 100)); }
std::uint32_t read_count(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}
std::uint64_t count(std::int64_t changes) { return changes < 0 ? 0 : static_cast<std::uint64_t>(changes); }

// The identity columns of a job (file_size_bytes, file_mtime_ns, file_ctime_ns, file_inode,
// file_device), as bound and as read from `col` on. Inode and device numbers keep their bits.
struct IdentityColumns {
  std::optional<std::int64_t> size, mtime, ctime, inode, device;
};
IdentityColumns identity_columns(const std::optional<runtime::FileIdentity>& f) {
  if (!f) return {};
  return {stored_size(f->size), f->mtime_ns, f->ctime_ns, static_cast<std::int64_t>(f->inode),
          static_cast<std::int64_t>(f->device)};
}
// None when the job kept no identity (queued by an import of an older version).
std::optional<runtime::FileIdentity> read_identity(const sql::Query& q, int col) {
  const auto size = q.opt_i64(col);
  // The size column alone decides whether an identity exists. The others fall back to 0, as for a
  // row written before the ctime, inode and device columns were added.
  if (!size) return std::nullopt;
  runtime::FileIdentity f;
  f.size = read_size(*size);
  f.mtime_ns = q.opt_i64(col + 1).value_or(0);
  f.ctime_ns = q.opt_i64(col + 2).value_or(0);
  f.inode = static_cast<std::uint64_t>(q.opt_i64(col + 3).value_or(0));
  f.device = static_cast<std::uint64_t>(q.opt_i64(col + 4).value_or(0));
  return f;
}
// The order is a contract: read_identity reads these five from `col` to `col + 4`, and the insert
// in enqueue_locked binds its values in the same order.
#define QV_IDENTITY_COLUMNS "file_size_bytes, file_mtime_ns, file_ctime_ns, file_inode, file_device"

// Columns of a job row joined with its asset, in the order job_view reads them. The size is the
// job's own file's (as queued, then as sent), not whatever the asset's path holds now.
#define QV_JOB_COLUMNS \
  "j.id, j.event_id, j.event_name, a.filename, j.state, j.pct, j.error, a.abs_path, a.ext, " \
  "ifnull(j.file_size_bytes, a.size_bytes), j.duplicate, j.next_attempt_at"

// A listing row read in place; valid until the next step.
types::JobView job_view(const sql::Query& q) {
  types::JobView job;
  // The indexes follow QV_JOB_COLUMNS, so a column added in the middle of that list shifts those
  // after it here.
  job.id = q.text_view(0);
  job.event_id = q.text_view(1);
  job.event_name = q.text_view(2);
  // A job stored without an event name shows the event's id, so a listing does not carry a blank
  // name.
  if (job.event_name.empty()) job.event_name = job.event_id;
  job.filename = q.text_view(3);
  job.state = q.text_view(4);
  job.pct = read_pct(q.i64(5));
  job.error = q.opt_text_view(6);
  job.abs_path = q.text_view(7);
  job.ext = q.text_view(8);
  job.size_bytes = read_size(q.i64(9));
  job.duplicate = q.i64(10) != 0;
  // The claim leaves the time in place: only a waiting job has a next attempt.
  if (job.state == state::kPending) job.next_attempt_at = q.opt_text_view(11);
  return job;
}

// Copies each view into a string of its own, so the result outlives the row, whose text is gone
// after the next step.
types::JobDto row_to_job(const sql::Query& q) {
  const types::JobView v = job_view(q);
  return types::JobDto{std::string(v.id),       std::string(v.event_id), std::string(v.event_name),
                       std::string(v.filename), std::string(v.state),    v.pct,
                       v.error ? std::optional<std::string>(*v.error) : std::nullopt,
                       std::string(v.abs_path), std::string(v.ext),      v.size_bytes,
                       v.duplicate,
                       v.next_attempt_at ? std::optional<std::string>(*v.next_attempt_at) : std::nullopt};
}

}  // namespace

// Gives UTC text whose plain string order is also time order, which the SQL relies on when it
// compares next_attempt_at, done_at and checked_at. This holds although the fraction varies in
// length, because '+' sorts before both '.' and the digits: "01+00:00" < "01.500+00:00" <
// "01.500001+00:00". A change of format would have to keep that property and match the rows
// already stored.
std::string time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = duration_cast<nanoseconds>(t.time_since_epoch());
  // Floor, not truncation, keeps the fraction from going negative before 1970: half a second
  // before the epoch becomes second -1 with 500000000 ns.
  const auto secs = floor<seconds>(since);
  const auto frac = static_cast<long long>((since - secs).count());
  std::time_t whole = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Uses the shortest of 0, 3, 6 or 9 digits that loses nothing. 500000000 ns is written as
  // ".500", 1500000 ns as ".001500" and 1 ns as ".000000001".
  if (frac % 1000000 == 0) {
    if (frac != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%03lld", frac / 1000000);
  } else if (frac % 1000 == 0) {
    n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", frac / 1000);
  } else {
    n += std::snprintf(buf + n, sizeof buf - n, ".%09lld", frac);
  }
  std::snprintf(buf + n, sizeof buf - n, "+00:00");
  return buf;
}

// ---- open -------------------------------------------------------------------------------------

Db::Db(sql::Connection conn, std::array<sql::Connection, kReaders> readers, std::shared_ptr<runtime::Clock> clock)
    : conn_(std::move(conn)), has_readers_(static_cast<bool>(readers[0])), clock_(std::move(clock)) {
  // The test of readers[0] for has_readers_ has already run in the initializer list. After this
  // loop the parameter array no longer holds the connections.
  for (std::size_t i = 0; i < kReaders; ++i) readers_[i].conn = std::move(readers[i]);
}

namespace {

// A read connection: only once the file is in WAL mode (a reader under a rollback journal would
// wait for the writer, and an in-memory catalog has no second connection). Without one, reads
// share the writer; that is slower, not wrong.
sql::Connection open_reader(sql::Connection& writer, const std::string& path) {
  std::string mode;
  try {
    auto q = writer.query("PRAGMA journal_mode");
    if (q.step()) mode = q.text(0);
  } catch (const AppError&) {
    return {};
  }
  if (mode != "wal") return {};
  try {
    // Opened read-write because a WAL reader also works with the shared-memory file beside the
    // catalog; query_only then makes the connection refuse to change data. SQLite's own connection
    // mutex is off, so the reader's `mu` must be held around each use.
    auto reader = sql::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    reader.exec("PRAGMA busy_timeout=5000; PRAGMA cache_size=-32768; PRAGMA query_only=ON;");
    return reader;
  } catch (const AppError&) {
    return {};
  }
}

}  // namespace

namespace {

// Why the catalog cannot be used, in words that name the file (start-up shows them).
AppError open_error(int code, const std::string& path, const std::string& message) {
  const std::string where = runtime::lossy_utf8(path);
  // The low byte of an extended code is its primary code: SQLITE_READONLY_DBMOVED is 1032, and
  // 1032 & 0xff is 8, SQLITE_READONLY.
  switch (code & 0xff) {
    case SQLITE_READONLY:
      return AppError::db("the catalog cannot be written (its file or its folder is read-only): " + where);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return AppError::db("the catalog is damaged (" + message + "): " + where);
    default:
      return AppError::db(message + ": " + where);
  }
}

// SQLite opens a file it may not write read-only without a word, and a folder it may not write
// can refuse the journal; either would keep the queue "pending" for ever. A write that is rolled
// back tells. SQLITE_OK when the catalog takes writes.
int write_probe(sql::Connection& conn) {
  sqlite3* db = conn.handle();
  if (sqlite3_db_readonly(db, "main") == 1) return SQLITE_READONLY;
  std::int64_t version = 0;
  {
    // Read first so that the probe can write back the number already there. The block ends this
    // query before the transaction begins.
    auto q = conn.query("PRAGMA user_version");
    if (q.step()) version = q.i64(0);
  }
  int rc = SQLITE_OK;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    rc = sqlite3_extended_errcode(db);
  } else {
    const std::string write = "PRAGMA user_version = " + std::to_string(version);
    if (sqlite3_exec(db, write.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) rc = sqlite3_extended_errcode(db);
    (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // Another connection writing for longer than the busy timeout: writable, only busy.
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? SQLITE_OK : rc;
}

// A damaged page would otherwise answer every listing with "database disk image is malformed"
// while the start looks fine. quick_check reads every page once without cross-checking the
// indexes against their tables.
std::optional<std::string> damage(sql::Connection& conn) {
  auto q = conn.query("PRAGMA quick_check");
  if (!q.step()) return std::nullopt;
  // A sound file answers with the single row "ok". Otherwise each row describes one problem, and
  // the first is enough for the message.
  std::string first = q.text(0);
  if (first == "ok") return std::nullopt;
  return first;
}

}  // namespace

// The order of the steps matters. The schema comes first because the migrations alter its tables,
// and the damage check comes before the migrations so that they do not write to a broken file. The
// migrations ignore their errors, so a catalog that takes no writes passes through them without a
// word; write_probe after them is what reports it. The readers come last, when the file is in its
// final journal mode and has all its columns. A null clock is replaced by the system clock.
std::shared_ptr<Db> Db::open(const std::filesystem::path& path, std::shared_ptr<runtime::Clock> clock) {
  const std::string& text = path.native();
  // SQLite takes the path as a C string, which ends at the first NUL, so the rest of such a path
  // would be dropped and another file opened.
  if (text.find('\0') != std::string::npos) throw AppError::db("path contains a NUL character");
  // Created for the user alone before SQLite opens it: its journal files take the same mode. A
  // path that cannot be made so (a folder, say) is left for SQLite to report.
  try {
    runtime::make_private_file(path);
  } catch (const std::exception&) {
  }
  sql::Connection conn;
  std::optional<std::string> damaged;
  try {
    // NOMUTEX turns off SQLite's own locking of the connection. Once the Db is shared, mu_ has to
    // be held around each use of conn_ in its place.
    conn = sql::Connection::open(
        text, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    conn.exec(kSchema);
    damaged = damage(conn);
  } catch (const AppError& e) {
    // An empty `conn` means that the open itself failed, so there is no handle to ask for a code
    // and SQLITE_CANTOPEN is used. Otherwise the schema or the check failed, and the handle still
    // knows why.
    throw open_error(conn ? sqlite3_extended_errcode(conn.handle()) : SQLITE_CANTOPEN, text, e.detail());
  }
  if (damaged) throw open_error(SQLITE_CORRUPT, text, *damaged);
  for (const char* migration : kMigrations) (void)conn.try_exec(migration);
  if (const int rc = write_probe(conn); rc != SQLITE_OK)
    throw open_error(rc, text, sqlite3_errstr(rc));
  std::array<sql::Connection, kReaders> readers;
  for (auto& r : readers) {
    r = open_reader(conn, text);
    // One reader that cannot be opened gives up all of them: the empty array makes has_readers_
    // false, and read() then uses the writer under mu_. Readers opened earlier in the loop are
    // closed with the local array.
    if (!r) return std::shared_ptr<Db>(new Db(std::move(conn), {}, clock ? std::move(clock) : runtime::system_clock()));
  }
  return std::shared_ptr<Db>(
      new Db(std::move(conn), std::move(readers), clock ? std::move(clock) : runtime::system_clock()));
}

std::string Db::now_text() const { return time_text(clock_->now_utc()); }

// Runs the body on the first reader that is free and returns what it returns. Call it without
// holding mu_, since the fallback locks that mutex itself. No transaction is opened, so a body
// with several statements can see a write land between them. Nothing that points into a row may
// leave the body, because the connection goes to the next caller once the lock is released.
template <typename F>
auto Db::read(F&& body) -> decltype(body(std::declval<sql::Connection&>())) {
  if (has_readers_) {
    for (auto& r : readers_) {
      std::unique_lock lock(r.mu, std::try_to_lock);
      if (lock.owns_lock()) return body(r.conn);
    }
    // Each reader was busy, so this call waits for the first one, even if another becomes free
    // sooner.
    std::lock_guard lock(readers_[0].mu);
    return body(readers_[0].conn);
  }
  std::lock_guard lock(mu_);
  return body(conn_);
}

void Db::checkpoint() {
  // TRUNCATE waits for the readers of older snapshots, so that every frame reaches the file, and
  // holds the write lock while it waits: waited for under mu_, a long listing would hold up every
  // write. It is tried without waiting, and between tries the readers finish with writes free.
  constexpr auto kBudget = std::chrono::milliseconds(5000);  // the connections' busy timeout
  constexpr auto kBetweenTries = std::chrono::milliseconds(20);
  // A steady clock, so that setting the system time neither stretches nor cuts short the wait.
  const auto until = std::chrono::steady_clock::now() + kBudget;
  for (;;) {
    bool busy = false;
    {
      std::lock_guard lock(mu_);
      // The timeout is 0 for this one attempt. It is put back on both the normal and the throwing
      // path before mu_ is released, because the other writers on this connection count on waiting
      // for a lock.
      conn_.exec("PRAGMA busy_timeout=0");
      try {
        auto q = conn_.query("PRAGMA wal_checkpoint(TRUNCATE)");
        busy = q.step() && q.i64(0) != 0;
      } catch (...) {
        (void)conn_.try_exec("PRAGMA busy_timeout=5000");
        throw;
      }
      (void)conn_.try_exec("PRAGMA busy_timeout=5000");
    }
    if (!busy) return;
    // Tested after an attempt, so at least one is made however small the budget is. With pauses of
    // 20 ms, about 250 tries fit into the 5000 ms.
    if (std::chrono::steady_clock::now() >= until)
      throw AppError::db("the journal could not be folded into the catalog: database is locked");
    // Sleeps outside the block above, with mu_ free, so that waiting writes get their turn.
    std::this_thread::sleep_for(kBetweenTries);
  }
}

void Db::close() noexcept {
  // Readers first: the last connection to close removes the journal files.
  for (auto& r : readers_) {
    // Waits for a listing still running on this reader, so its connection is not closed in the
    // middle of a statement.
    std::lock_guard lock(r.mu);
    r.conn = {};
  }
  std::lock_guard lock(mu_);
  // A second call finds the connection gone and ends here, so closing twice does no harm.
  if (!conn_) return;
  (void)conn_.try_exec("PRAGMA wal_checkpoint(TRUNCATE)");
  conn_ = {};
}

// Runs the body between BEGIN IMMEDIATE and COMMIT. The caller must hold mu_ and must not be
// inside another in_transaction, because SQLite does not nest BEGIN. A result is handed back after
// the COMMIT has succeeded; if the commit throws, the caller gets the exception and not a result
// that was never stored.
template <typename F>
auto Db::in_transaction(F&& body) -> decltype(body()) {
  conn_.query("BEGIN IMMEDIATE").run();
  try {
    // A void body has no value to keep across the COMMIT, so it needs a branch of its own.
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      conn_.query("COMMIT").run();
    } else {
      auto result = body();
      conn_.query("COMMIT").run();
      return result;
    }
  } catch (...) {
    // SQLite ends the transaction by itself after some errors, a full disk for example, and a
    // ROLLBACK would then fail. Whatever the rollback does, the first error is the one passed on.
    if (conn_.in_transaction()) (void)conn_.try_exec("ROLLBACK");
    throw;
  }
}

// ---- assets and upload jobs -------------------------------------------------------------------

bool Db::enqueue_asset(std::string_view abs_path, std::string_view filename, std::string_view ext,
                       std::uint64_t size_bytes, std::string_view event_id, std::string_view event_name,
                       std::string_view batch_id, std::optional<std::int64_t> album_id,
                       const std::optional<runtime::FileIdentity>& file, bool watched) {
  std::lock_guard lock(mu_);
  const std::string now = now_text();
  // One transaction, so that the de-duplication test and the insert are one step for other
  // connections too, and a failure never leaves half a record.
  return in_transaction([&] {
    return enqueue_locked(abs_path, filename, ext, size_bytes, event_id, event_name, batch_id, album_id, now, file,
                          watched);
  });
}

// Returns one flag per file in the order given, true where a new job was made. The files share one
// transaction, so a failure at the last one takes back the ones before it. They also share one
// created_at, which leaves the rowid to keep their order in the queue. A path listed twice finds
// the job made for its first entry. `watched` is false, so the checks for delivered and moved
// files do not run.
std::vector<bool> Db::enqueue_assets(const std::vector<AssetRecord>& files) {
  if (files.empty()) return {};
  std::lock_guard lock(mu_);
  const std::string now = now_text();
  return in_transaction([&] {
    std::vector<bool> queued;
    queued.reserve(files.size());
    for (const auto& f : files)
      queued.push_back(enqueue_locked(f.abs_path, f.filename, f.ext, f.size_bytes, f.event_id, f.event_name,
                                      f.batch_id, f.album_id, now, f.file, false));
    return queued;
  });
}

// Decides whether a file needs a new job, and returns true when one was inserted. It first settles
// the asset row for the path, then looks for a reason not to queue: an open job for the same file,
// a delivery newer than the duplicate check, and, for watched files, an identical delivery or a
// job that can follow a move. A false result can still have changed rows, such as the asset's size
// or a job's identity. Call it with mu_ held and inside in_transaction, so that the checks and the
// insert are one step.
bool Db::enqueue_locked(std::string_view abs_path, std::string_view filename, std::string_view ext,
                        std::uint64_t size_bytes, std::string_view event_id, std::string_view event_name,
                        std::string_view batch_id, std::optional<std::int64_t> album_id, const std::string& now,
                        const std::optional<runtime::FileIdentity>& file, bool watched) {
  std::int64_t asset_id = 0;
  {
    // RETURNING gives the id for a new path and a known one alike. For a known path the size and
    // batch change, while the event stays that of the first import; the same file may go to
    // several events, so a job carries its own event_id and event_name.
    auto q = conn_.query(
        "INSERT INTO assets (abs_path, filename, ext, size_bytes, content_md5, event_id, event_name, "
        "batch_id, created_at) VALUES (?, ?, ?, ?, '', ?, ?, ?, ?) "
        "ON CONFLICT(abs_path) DO UPDATE SET size_bytes = excluded.size_bytes, batch_id = excluded.batch_id "
        "RETURNING id");
    q.bind_all(abs_path, filename, ext, stored_size(size_bytes), event_id, event_name, batch_id, now);
    if (!q.step()) throw AppError::db("Query returned no rows");
    asset_id = q.i64(0);
    q.run();
  }
  {
    // An open job stands for this file only when it was queued for it: another file at the same
    // path (a second card with the same names) is queued beside it.
    auto q = conn_.query(
        "SELECT id, " QV_IDENTITY_COLUMNS " FROM upload_jobs WHERE asset_id = ? AND event_id = ? "
        "AND album_id IS ? AND state IN ('pending', 'uploading', 'paused', 'failed')");
    // The album is compared with IS because "= NULL" is not true for any row in SQL, and a job
    // without an album must match a request without one.
    q.bind_all(asset_id, event_id, album_id);
    std::optional<std::string> changed;
    while (q.step()) {
      const auto queued = read_identity(q, 1);
      // Without an identity on either side, path, event and album are all there is to compare, and
      // the open job counts as this file. Equal identities mean that nothing changed. An open job
      // for a different file is passed over, and the loop goes on to the next.
      if (!file || !queued || *queued == *file) return false;
      if (queued->same_file(*file)) {
        changed = q.text(0);
        break;
      }
    }
    // Ends the SELECT before the UPDATE below writes to the table it was reading.
    q.reset();
    if (changed) {
      // The same file saved again since: the job sends it as it is now.
      const auto cols = identity_columns(file);
      // State, progress and place in the queue stay as they are; the new identity is all that the
      // job takes over.
      conn_.query("UPDATE upload_jobs SET file_size_bytes = ?, file_mtime_ns = ?, file_ctime_ns = ?, file_inode = ?, "
                  "file_device = ? WHERE id = ?")
          .bind_all(cols.size, cols.mtime, cols.ctime, cols.inode, cols.device, *changed)
          .run();
      return false;
    }
  }
  {
    // A job of the event that was delivered after the platform last said it lacked this staged
    // file: the check's answer is stale, and queueing again would store the file twice.
    auto q = conn_.query(
        "SELECT 1 FROM staged_batch s JOIN upload_jobs j ON j.asset_id = ? AND j.event_id = s.event_id "
        "WHERE s.abs_path = ? AND s.event_id = ? AND s.checked_at IS NOT NULL AND j.done_at >= s.checked_at "
        "LIMIT 1");
    // checked_at holds the time the question was asked. Asked at 10:00:00 with a job done at
    // 10:00:05, the answer could not know of that upload and the file is skipped. With the job
    // done at 09:59:00 the platform was asked afterwards, so its answer stands and the file may be
    // queued.
    q.bind_all(asset_id, abs_path, event_id);
    if (q.step()) return false;
  }
  const auto cols = identity_columns(file);
  if (watched && file) {
    // A watched folder reports a file again for a touch, a copy over it of the same bytes, or its
    // folder coming back; what was delivered as it is now is not sent twice.
    {
      auto q = conn_.query(
          "SELECT " QV_IDENTITY_COLUMNS " FROM upload_jobs "
          "WHERE asset_id = ? AND event_id = ? AND album_id IS ? AND done_at IS NOT NULL "
          "AND state IN ('done', 'archived') ORDER BY done_at DESC, rowid DESC LIMIT 1");
      // The newest delivery alone is compared. If version A was sent and then version B, a return
      // to A is measured against B and queued again.
      q.bind_all(asset_id, event_id, album_id);
      if (q.step())
        if (const auto sent = read_identity(q, 0); sent && sent->same_version(*file)) return false;
    }
    // A file moved or renamed within the watch before it was sent: its job follows it.
    std::optional<std::string> moved;
    // 0 is also what read_identity gives for an inode that was not stored, so it cannot tell one
    // file from another.
    if (file->inode != 0) {
      auto q = conn_.query(
          "SELECT id FROM upload_jobs WHERE event_id = ? AND album_id IS ? AND asset_id <> ? "
          "AND state IN ('pending', 'paused', 'failed') AND file_device = ? AND file_inode = ? "
          "AND file_size_bytes = ? AND file_mtime_ns = ? ORDER BY rowid LIMIT 1");
      // Size and mtime must match as well, since a file system may give a freed inode number to a
      // new file. ctime is left out because a rename can change it. A job that is uploading is not
      // a candidate, as it is already reading from the old path.
      q.bind_all(event_id, album_id, asset_id, cols.device, cols.inode, cols.size, cols.mtime);
      if (q.step()) moved = q.text(0);
    }
    if (moved) {
      // In an SQLite UPDATE each expression sees the row as it was before, so the later CASE tests
      // still find 'failed' although state is assigned first. A failed job starts afresh, while a
      // parked one keeps its error and its waiting time. Size and mtime are equal already, so
      // ctime is the one part of the identity to refresh.
      conn_.query(
               "UPDATE upload_jobs SET asset_id = ?, file_ctime_ns = ?, updated_at = ?, "
               "state = CASE state WHEN 'failed' THEN ? ELSE state END, "
               "error = CASE state WHEN 'failed' THEN NULL ELSE error END, "
               "pct = CASE state WHEN 'failed' THEN 0 ELSE pct END, "
               "next_attempt_at = CASE state WHEN 'failed' THEN NULL ELSE next_attempt_at END WHERE id = ?")
          .bind_all(asset_id, cols.ctime, now, waiting_state(), *moved)
          .run();
      return false;
    }
  }
  // The state comes from waiting_state() and not straight from pending, so that files queued
  // during a pause wait with the others.
  conn_.query(
           "INSERT INTO upload_jobs (id, asset_id, event_id, event_name, album_id, media_id, state, pct, error, "
           "retry_count, next_attempt_at, s3_uploaded, created_at, updated_at, " QV_IDENTITY_COLUMNS ") "
           "VALUES (?, ?, ?, ?, ?, NULL, ?, 0, NULL, 0, NULL, 0, ?, ?, ?, ?, ?, ?, ?)")
      .bind_all(runtime::uuid_v4(), asset_id, event_id, event_name, album_id, waiting_state(), now, now, cols.size,
                cols.mtime, cols.ctime, cols.inode, cols.device)
      .run();
  return true;
}

// Picks the next job that is due and marks it uploading in the same transaction. Events with fewer
// running uploads go first: if event A has two uploads running and event B none, B's oldest due
// job is taken even when A's is older. The returned copy holds the resume data as it stood before
// this attempt, and nullopt means that nothing is due now.
std::optional<ClaimedJob> Db::claim_next_pending() {
  std::lock_guard lock(mu_);
  const auto clock_now = clock_->now_utc();
  const std::string now = time_text(clock_now);
  // park_job_for_retry caps its delay at kMaxRetryDelay, so a time beyond this limit can only come
  // from a clock that has since been set back. The selection treats such a job as due, or it could
  // wait far longer than was meant.
  const std::string latest_due = time_text(clock_now + kMaxRetryDelay);
  // Immediate: the write lock is taken before the selection, so another connection over the same
  // file can neither pick the same job nor slip a change in between.
  return in_transaction([&]() -> std::optional<ClaimedJob> {
    ClaimedJob job;
    {
      // Walks the distinct events with pending jobs through idx_jobs_claim (one seek each), takes
      // each event's oldest due job, and orders those heads by the event's running uploads. The
      // global order (running count, created_at, insertion) is the same as over every pending job,
      // since the running count is one value per event.
      auto q = conn_.query(R"sql(
WITH RECURSIVE ev(event_id) AS (
  SELECT (SELECT MIN(event_id) FROM upload_jobs WHERE state = ?1)
  UNION ALL
  SELECT (SELECT MIN(u.event_id) FROM upload_jobs u WHERE u.state = ?1 AND u.event_id > ev.event_id)
  FROM ev WHERE ev.event_id IS NOT NULL
),
head(event_id, job_rowid) AS (
  SELECT ev.event_id,
         (SELECT p.rowid FROM upload_jobs p
           WHERE p.state = ?1 AND p.event_id = ev.event_id
             AND (p.next_attempt_at IS NULL OR p.next_attempt_at <= ?2 OR p.next_attempt_at > ?4)
             AND EXISTS (SELECT 1 FROM assets x WHERE x.id = p.asset_id)
           ORDER BY p.created_at, p.rowid LIMIT 1)
  FROM ev WHERE ev.event_id IS NOT NULL
)
SELECT j.id, j.event_id, a.abs_path, a.filename, a.ext, j.album_id, j.media_id, j.retry_count,
       j.s3_uploaded, j.mp_upload_id, j.mp_parts, j.parts_uploaded, j.upload_url, j.put_unanswered,
       j.file_size_bytes, j.file_mtime_ns, j.file_ctime_ns, j.file_inode, j.file_device
FROM head
JOIN upload_jobs j ON j.rowid = head.job_rowid
JOIN assets a ON a.id = j.asset_id
ORDER BY (SELECT COUNT(*) FROM upload_jobs r WHERE r.event_id = head.event_id AND r.state = ?3),
         j.created_at, j.rowid
LIMIT 1)sql");
      // The numbered parameters are used several times in the text but bound once each, in the
      // order ?1 to ?4. The recursion in `ev` steps to the next larger event_id and ends when MIN
      // finds no row and gives NULL. An event with no job due has a NULL job_rowid, which the join
      // drops.
      q.bind_all(state::kPending, now, state::kUploading, latest_due);
      if (!q.step()) return std::nullopt;
      job.id = q.text(0);
      job.event_id = q.text(1);
      job.abs_path = q.text(2);
      job.filename = q.text(3);
      job.ext = q.text(4);
      job.album_id = q.opt_i64(5);
      job.media_id = q.opt_i64(6);
      job.retry_count = read_count(q.i64(7));
      job.s3_uploaded = q.i64(8) != 0;
      job.mp_upload_id = q.opt_text(9);
      job.mp_parts = q.opt_text(10);
      job.parts_uploaded = q.i64(11) != 0;
      job.upload_url = q.opt_text(12);
      job.put_unanswered = q.i64(13) != 0;
      // Column 14 is file_size_bytes, the first of the five identity columns at the end of the
      // SELECT.
      job.file = read_identity(q, 14);
    }
    // Runs before the COMMIT, so other connections see the job either as pending or as uploading
    // and cannot claim it too. next_attempt_at is not cleared, which is why job_view shows it for
    // pending jobs alone.
    conn_.query("UPDATE upload_jobs SET state = ?, pct = 5, error = NULL, updated_at = ? WHERE id = ?")
        .bind_all(state::kUploading, now, job.id)
        .run();
    return job;
  });
}

void Db::set_job_state(std::string_view job_id, std::string_view state, std::uint8_t pct,
                       const std::optional<std::string>& error) {
  std::lock_guard lock(mu_);
  const std::string now = now_text();
  // Set when the job becomes done and left as it was for any other state, through the COALESCE
  // below. enqueue_locked and the delivery lookups need the time after the job has been archived.
  const std::optional<std::string> done_at = state == state::kDone ? std::optional(now) : std::nullopt;
  // A request for pending goes through waiting_state(), so a job handed back during a pause does
  // not slip past it.
  const std::string_view stored = state == state::kPending ? std::string_view(waiting_state()) : state;
  conn_.query(
           "UPDATE upload_jobs SET state = ?, pct = ?, error = ?, updated_at = ?, done_at = COALESCE(?, done_at) "
           "WHERE id = ?")
      .bind_all(stored, std::int64_t{pct}, error, now, done_at, job_id)
      .run();
}

void Db::set_job_media(std::string_view job_id, std::int64_t media_id, std::uint8_t pct) {
  std::lock_guard lock(mu_);
  // An upload URL kept belongs to the media it was granted with.
  conn_.query(
           "UPDATE upload_jobs SET media_id = ?, upload_url = NULL, put_unanswered = 0, pct = ?, updated_at = ? "
           "WHERE id = ?")
      .bind_all(media_id, std::int64_t{pct}, now_text(), job_id)
      .run();
}

void Db::set_job_s3_uploaded(std::string_view job_id) {
  std::lock_guard lock(mu_);
  conn_.query("UPDATE upload_jobs SET s3_uploaded = 1, updated_at = ? WHERE id = ?").bind_all(now_text(), job_id).run();
}

// Leaves a message on the waiting jobs of one path in an event, whatever their album. The state
// does not change, so they can still be claimed, and the claim then clears the text. Failed and
// running jobs keep their own error.
void Db::note_waiting_job(std::string_view abs_path, std::string_view event_id, std::string_view note) {
  std::lock_guard lock(mu_);
  conn_.query("UPDATE upload_jobs SET error = ?, updated_at = ? WHERE event_id = ? AND state IN (?, ?) "
              "AND asset_id IN (SELECT id FROM assets WHERE abs_path = ?)")
      .bind_all(note, now_text(), event_id, std::string_view(state::kPending), std::string_view(state::kPaused), abs_path)
      .run();
}

// Writes the media id and its URL in one statement, so that a crash cannot leave the URL beside
// another media. Both flags about sent bytes go back to 0, because nothing has been sent to the
// new URL yet.
void Db::set_job_upload_slot(std::string_view job_id, std::int64_t media_id, std::string_view upload_url,
                             std::uint8_t pct) {
  std::lock_guard lock(mu_);
  conn_.query(
           "UPDATE upload_jobs SET media_id = ?, upload_url = ?, s3_uploaded = 0, put_unanswered = 0, pct = ?, "
           "updated_at = ? WHERE id = ?")
      .bind_all(media_id, upload_url, std::int64_t{pct}, now_text(), job_id)
      .run();
}

// Keeps on disk that the whole file was sent but the answer did not arrive. After a restart
// requeue_stuck treats such a job like one whose bytes are stored and keeps its media_id and
// upload_url.
void Db::set_job_put_unanswered(std::string_view job_id) {
  std::lock_guard lock(mu_);
  conn_.query("UPDATE upload_jobs SET put_unanswered = 1, updated_at = ? WHERE id = ?")
      .bind_all(now_text(), job_id)
      .run();
}

// Takes back both signs that the bytes arrived. media_id and upload_url stay, unlike in
// clear_job_upload_url, which drops the URL and leaves s3_uploaded alone.
void Db::set_job_bytes_missing(std::string_view job_id) {
  std::lock_guard lock(mu_);
  conn_.query("UPDATE upload_jobs SET s3_uploaded = 0, put_unanswered = 0, updated_at = ? WHERE id = ?")
      .bind_all(now_text(), job_id)
      .run();
}

void Db::clear_job_upload_url(std::string_view job_id) {
  std::lock_guard lock(mu_);
  conn_.query("UPDATE upload_jobs SET upload_url = NULL, put_unanswered = 0, updated_at = ? WHERE id = ?")
      .bind_all(now_text(), job_id)
      .run();
}

namespace {
// `parts_uploaded` says whether `mp_parts` lists every part (the completion's list) or only those
// stored so far (what a resumed attempt takes up).
void write_multipart(sql::Connection& conn, const std::string& now, std::string_view job_id,
                     std::string_view upload_id, std::string_view parts, bool every_part_stored) {
  // The id, the list and the flag change in one statement, so a list is never paired with another
  // upload's id. The caller must hold mu_ for `conn`.
  conn.query("UPDATE upload_jobs SET mp_upload_id = ?, mp_parts = ?, parts_uploaded = ?, updated_at = ? WHERE id = ?")
      .bind_all(upload_id, parts, std::int64_t{every_part_stored ? 1 : 0}, now, job_id)
      .run();
}
}  // namespace

void Db::set_job_multipart(std::string_view job_id, std::string_view upload_id, std::string_view parts) {
  std::lock_guard lock(mu_);
  write_multipart(conn_, now_text(), job_id, upload_id, parts, true);
}

// Saves the parts stored so far. With the flag at 0 and an upload id present, a job interrupted
// here falls under the second update of requeue_stuck, which keeps the list.
void Db::set_job_multipart_progress(std::string_view job_id, std::string_view upload_id, std::string_view progress) {
  std::lock_guard lock(mu_);
  write_multipart(conn_, now_text(), job_id, upload_id, progress, false);
}

// Drops the upload id together with its parts, since part entries mean nothing without the upload
// they belong to. The media id stays.
void Db::clear_job_multipart(std::string_view job_id) {
  std::lock_guard lock(mu_);
  conn_.query(
           "UPDATE upload_jobs SET mp_upload_id = NULL, mp_parts = NULL, parts_uploaded = 0, updated_at = ? "
           "WHERE id = ?")
      .bind_all(now_text(), job_id)
      .run();
}

void Db::set_job_duplicate(std::string_view job_id, bool duplicate) {
  std::lock_guard lock(mu_);
  conn_.query("UPDATE upload_jobs SET duplicate = ?, updated_at = ? WHERE id = ?")
      .bind_all(std::int64_t{duplicate ? 1 : 0}, now_text(), job_id)
      .run();
}

// Replaces the identity noted at queueing with that of the file as sent, so later comparisons are
// made with what was delivered. State and done_at are not touched: the job counts as a delivery
// once set_job_state has marked it done. Without a digest, earlier_deliveries passes the job over.
void Db::set_job_delivered(std::string_view job_id, const runtime::FileIdentity& sent,
                           const std::optional<std::string>& sha256) {
  std::lock_guard lock(mu_);
  const auto cols = identity_columns(sent);
  conn_.query("UPDATE upload_jobs SET file_size_bytes = ?, file_mtime_ns = ?, file_ctime_ns = ?, file_inode = ?, "
              "file_device = ?, content_sha256 = ?, updated_at = ? WHERE id = ?")
      .bind_all(cols.size, cols.mtime, cols.ctime, cols.inode, cols.device, sha256, now_text(), job_id)
      .run();
}

// Clearing done_at is what sets this apart from remove_job. The checks for past deliveries ask for
// a done_at, so a withdrawn job no longer keeps its file from being queued again.
void Db::withdraw_job(std::string_view job_id) {
  std::lock_guard lock(mu_);
  conn_.query("UPDATE upload_jobs SET state = ?, done_at = NULL, updated_at = ? WHERE id = ?")
      .bind_all(state::kArchived, now_text(), job_id)
      .run();
}

// Sends a job back to wait and sets the earliest time of its next attempt. The new state comes
// from waiting_state(), so a pause holds for it too. With `counted` false the retry count stays as
// it is, while the wait is the same.
void Db::park_job_for_retry(std::string_view job_id, std::int64_t delay_secs, std::string_view error,
                            bool counted) {
  std::lock_guard lock(mu_);
  // A longer delay would read as a clock set back, and be due at once.
  const auto delay = std::chrono::seconds(std::clamp<std::int64_t>(delay_secs, 0, kMaxRetryDelay.count()));
  // A delay of -5 has become 0 by now, which makes the time equal to the current one. The claim
  // tests with <=, so such a job is due at once.
  const std::string next_attempt = time_text(clock_->now_utc() + delay);
  const std::string now = now_text();
  conn_.query(
           "UPDATE upload_jobs SET state = ?, pct = 0, error = ?, retry_count = retry_count + ?, "
           "next_attempt_at = ?, updated_at = ? WHERE id = ?")
      .bind_all(waiting_state(), error, std::int64_t{counted ? 1 : 0}, next_attempt, now, job_id)
      .run();
}

// Drops the waiting time of the given jobs and returns how many really had one. An unknown id, a
// job in another state or an id listed a second time adds nothing. A paused job loses its wait but
// remains paused.
std::uint64_t Db::release_parked(const std::vector<std::string>& job_ids) {
  if (job_ids.empty()) return 0;
  std::lock_guard lock(mu_);
  const std::string now = now_text();
  return in_transaction([&] {
    std::uint64_t released = 0;
    for (const auto& id : job_ids)
      released += count(conn_.query(
                                 "UPDATE upload_jobs SET next_attempt_at = NULL, updated_at = ? "
                                 "WHERE id = ? AND state IN (?, ?) AND next_attempt_at IS NOT NULL")
                            .bind_all(now, id, state::kPending, state::kPaused)
                            .run());
    return released;
  });
}

// Running uploads are not touched. One that is put back to wait later becomes paused through
// waiting_state(), because holding_ is set.
std::uint64_t Db::pause_pending() {
  std::lock_guard lock(mu_);
  // Held first: should the write fail, nothing becomes pending behind the pause either.
  holding_.store(true, std::memory_order_release);
  return count(conn_.query("UPDATE upload_jobs SET state = ?, updated_at = ? WHERE state = ?")
                   .bind_all(state::kPaused, now_text(), state::kPending)
                   .run());
}

// Parked jobs become pending again but keep next_attempt_at, so resuming does not shorten their
// wait.
std::uint64_t Db::resume_paused() {
  std::lock_guard lock(mu_);
  const auto released = count(conn_.query("UPDATE upload_jobs SET state = ?, updated_at = ? WHERE state = ?")
                                  .bind_all(state::kPending, now_text(), state::kPaused)
                                  .run());
  // Lowered after the update has succeeded. If the update throws, the queue stays held, in step
  // with rows that are still paused.
  holding_.store(false, std::memory_order_release);
  return released;
}

// Clears the waiting time so that the jobs are due at once. The media id, the URL and the
// multipart data stay, which lets the next attempt go on from what was stored.
std::uint64_t Db::retry_failed() {
  std::lock_guard lock(mu_);
  return count(conn_.query(
                        "UPDATE upload_jobs SET state = ?, error = NULL, pct = 0, retry_count = retry_count + 1, "
                        "next_attempt_at = NULL, updated_at = ? WHERE state = ?")
                   .bind_all(waiting_state(), now_text(), state::kFailed)
                   .run());
}

// The state is part of the condition, so a second request for the same job finds it no longer
// failed, changes nothing and returns 0.
std::uint64_t Db::retry_job(std::string_view job_id) {
  std::lock_guard lock(mu_);
  return count(conn_.query(
                        "UPDATE upload_jobs SET state = ?, error = NULL, pct = 0, retry_count = retry_count + 1, "
                        "next_attempt_at = NULL, updated_at = ? WHERE id = ? AND state = ?")
                   .bind_all(waiting_state(), now_text(), job_id, state::kFailed)
                   .run());
}

// A running upload is left alone and 0 is returned. For a finished job done_at survives, so its
// file still counts as delivered although the job has left the listings.
std::uint64_t Db::remove_job(std::string_view job_id) {
  std::lock_guard lock(mu_);
  return count(conn_.query("UPDATE upload_jobs SET state = ?, updated_at = ? WHERE id = ? AND state <> ?")
                   .bind_all(state::kArchived, now_text(), job_id, state::kUploading)
                   .run());
}

std::uint64_t Db::clear_completed(const std::optional<std::string>& event_id) {
  std::lock_guard lock(mu_);
  const std::string now = now_text();
  if (event_id)
    return count(conn_.query("UPDATE upload_jobs SET state = ?, updated_at = ? WHERE state = ? AND event_id = ?")
                     .bind_all(state::kArchived, now, state::kDone, *event_id)
                     .run());
  return count(conn_.query("UPDATE upload_jobs SET state = ?, updated_at = ? WHERE state = ?")
                   .bind_all(state::kArchived, now, state::kDone)
                   .run());
}

// Returns jobs left in uploading to the queue, each with as much of its progress as can be used
// again. It cannot tell an abandoned job from one in progress, so no upload may be running when it
// is called. Each update moves its rows out of uploading, so no job is counted twice. The order
// matters: the conditions of the last update also fit a half-sent multipart job, and if it ran
// before the second it would wipe that job's upload id and parts.
std::uint64_t Db::requeue_stuck() {
  std::lock_guard lock(mu_);
  const std::string now = now_text();
  // Bytes or parts all stored (or sent whole, their answer lost): resume at the completion call,
  // so progress and resume data stay.
  const auto resumable =
      conn_.query(
               "UPDATE upload_jobs SET state = ?, next_attempt_at = NULL, updated_at = ? "
               "WHERE state = ? AND (s3_uploaded = 1 OR parts_uploaded = 1 OR put_unanswered = 1)")
          .bind_all(state::kPending, now, state::kUploading)
          .run();
  // Some parts of an open multipart upload recorded: the next attempt sends the others to it.
  const auto partial =
      conn_.query(
               "UPDATE upload_jobs SET state = ?, next_attempt_at = NULL, pct = 0, updated_at = ? "
               "WHERE state = ? AND s3_uploaded = 0 AND parts_uploaded = 0 AND mp_upload_id IS NOT NULL")
          .bind_all(state::kPending, now, state::kUploading)
          .run();
  // Nothing was stored that could be taken up again, so the media id and the upload data are all
  // cleared. The file's identity, the retry count and created_at stay, and with the last the job's
  // place in the queue.
  const auto afresh =
      conn_.query(
               "UPDATE upload_jobs SET state = ?, media_id = NULL, s3_uploaded = 0, mp_upload_id = NULL, "
               "mp_parts = NULL, parts_uploaded = 0, upload_url = NULL, next_attempt_at = NULL, pct = 0, "
               "updated_at = ? WHERE state = ? AND s3_uploaded = 0 AND parts_uploaded = 0 AND put_unanswered = 0")
          .bind_all(state::kPending, now, state::kUploading)
          .run();
  return count(resumable) + count(partial) + count(afresh);
}

// Does what clear_completed does without an event. Because done_at is kept, the archived jobs
// still count as deliveries.
std::uint64_t Db::archive_prior_done() {
  std::lock_guard lock(mu_);
  return count(conn_.query("UPDATE upload_jobs SET state = ?, updated_at = ? WHERE state = ?")
                   .bind_all(state::kArchived, now_text(), state::kDone)
                   .run());
}

// The visible states are named rather than "state <> 'archived'" so that no listing walks the
// archived rows, which only ever grow. The whole queue is read from idx_jobs_visible, already in
// order (the planner, without statistics, would rather look the states up and sort the lot); its
// states are written out as the index's own condition is, for SQLite to see that it holds every
// row asked for. One event's jobs are few enough to sort.
#define QV_VISIBLE \
  " j.state IN ('pending', 'uploading', 'paused', 'failed', 'done') ORDER BY j.created_at, j.rowid"

namespace {

// INDEXED BY makes SQLite reject the statement when the index cannot serve it, where it would
// otherwise quietly pick another plan. The states in QV_VISIBLE and in idx_jobs_visible therefore
// have to be changed together, or listing the whole queue fails.
const char* visible_jobs_sql(bool of_event) {
  return of_event ? "SELECT " QV_JOB_COLUMNS " FROM upload_jobs j JOIN assets a ON a.id = j.asset_id"
                    " WHERE j.event_id = ? AND" QV_VISIBLE
                  : "SELECT " QV_JOB_COLUMNS " FROM upload_jobs j INDEXED BY idx_jobs_visible"
                    " JOIN assets a ON a.id = j.asset_id WHERE" QV_VISIBLE;
}

// The text for the whole queue has no parameter, so there is nothing to bind. `event_id` must be
// given exactly when visible_jobs_sql was called with true.
void bind_visible_jobs(sql::Query& q, std::optional<std::string_view> event_id) {
  if (event_id) q.bind(1, *event_id);
}

}  // namespace

std::vector<types::JobDto> Db::list_jobs() {
  return read([](sql::Connection& c) {
    auto q = c.query(visible_jobs_sql(false));
    bind_visible_jobs(q, std::nullopt);
    std::vector<types::JobDto> jobs;
    while (q.step()) jobs.push_back(row_to_job(q));
    return jobs;
  });
}

std::vector<types::JobDto> Db::list_jobs_for_event(std::string_view event_id) {
  return read([&](sql::Connection& c) {
    auto q = c.query(visible_jobs_sql(true));
    bind_visible_jobs(q, event_id);
    std::vector<types::JobDto> jobs;
    while (q.step()) jobs.push_back(row_to_job(q));
    return jobs;
  });
}

// Appends the visible jobs to `out` as a JSON array, straight from the rows and without building
// JobDto objects. Text already in `out` stays in front of it, and an empty queue gives "[]".
void Db::write_jobs_json(std::string& out, std::optional<std::string_view> event_id) {
  read([&](sql::Connection& c) {
    auto q = c.query(visible_jobs_sql(event_id.has_value()));
    bind_visible_jobs(q, event_id);
    // Sized from the last answer, so that a large queue is not copied as its text grows.
    const std::size_t start = out.size();
    // Slot 0 is for the whole queue and slot 1 for a single event, as their sizes can differ
    // widely. Relaxed atomics are enough: a stale value costs at most a reallocation or some spare
    // memory.
    auto& hint = jobs_text_hint_[event_id ? 1 : 0];
    out.reserve(start + hint.load(std::memory_order_relaxed));
    types::JsonWriter w(out);
    w.raw('[');
    bool first = true;
    while (q.step()) {
      if (!first) w.raw(',');
      first = false;
      job_view(q).write_json(w);
    }
    w.raw(']');
    const std::size_t written = out.size() - start;
    // Leaves an eighth of headroom: 80000 bytes written now reserve 90000 the next time.
    hint.store(written + written / 8, std::memory_order_relaxed);
  });
}

QueueSnapshot Db::snapshot() {
  QueueSnapshot snap;
  snap.jobs = list_jobs();
  // The keys are views into the strings of snap.jobs, so that vector must not change while the
  // index is in use.
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& job : snap.jobs) {
    // For a new event this records the position its entry is about to take. For a known one
    // try_emplace ignores the offered value and gives back the stored position. Events thus appear
    // in the order of their first job.
    auto [it, added] = index.try_emplace(job.event_id, snap.events.size());
    if (added) snap.events.push_back(types::EventProgress{job.event_id, job.event_name, 0, 0, 0});
    auto& ev = snap.events[it->second];
    ++ev.total;
    if (job.state == state::kFailed)
      ++ev.failed;
    else if (job.state == state::kDone)
      ++ev.completed;
  }
  return snap;
}

// Gives the same counts as snapshot(), but writes the jobs as JSON in the same pass that counts
// them, so no row is copied into a JobDto. Text and counts come from one statement and so agree
// with each other.
QueueSnapshotText Db::snapshot_text() {
  QueueSnapshotText snap;
  snap.jobs_json = runtime::take_text_buffer();
  read([&](sql::Connection& c) {
    auto q = c.query(visible_jobs_sql(false));
    // Shares slot 0 with write_jobs_json, since both write the whole queue.
    snap.jobs_json.reserve(jobs_text_hint_[0].load(std::memory_order_relaxed));
    types::JsonWriter w(snap.jobs_json);
    w.raw('[');
    std::size_t at = 0;  // the event of the job before: jobs of one event mostly come together
    for (bool first = true; q.step(); first = false) {
      if (!first) w.raw(',');
      const types::JobView job = job_view(q);
      job.write_json(w);
      // A search is needed only when the event changes. For jobs of events A, A, B, A the first
      // adds A at 0, the second reuses 0, the third searches and adds B at 1, and the fourth
      // searches and finds 0.
      if (at >= snap.events.size() || snap.events[at].event_id != job.event_id) {
        at = 0;
        while (at < snap.events.size() && snap.events[at].event_id != job.event_id) ++at;
        if (at == snap.events.size())
          snap.events.push_back(types::EventProgress{std::string(job.event_id), std::string(job.event_name), 0, 0, 0});
      }
      // `at` is valid here: either the search found the event, or it stopped at the old size,
      // which is where the new entry was just added.
      auto& ev = snap.events[at];
      ++ev.total;
      if (job.state == state::kFailed)
        ++ev.failed;
      else if (job.state == state::kDone)
        ++ev.completed;
    }
    w.raw(']');
    const std::size_t written = snap.jobs_json.size();
    jobs_text_hint_[0].store(written + written / 8, std::memory_order_relaxed);
  });
  return snap;
}

// ---- staged review batch ----------------------------------------------------------------------

std::vector<StagedEntry> Db::stage_list(std::string_view event_id) {
  return read([&](sql::Connection& c) {
    auto q = c.query(
        "SELECT id, abs_path, filename, ext, size_bytes, media_type, is_duplicate, album_id, album_name "
        "FROM staged_batch WHERE event_id = ? ORDER BY created_at, id");
    q.bind(1, event_id);
    std::vector<StagedEntry> rows;
    while (q.step()) {
      StagedEntry e;
      // The row id goes along so that stage_delete_ids can later remove exactly the rows that were
      // listed and leave files staged in the meantime.
      e.row_id = q.i64(0);
      e.row.path = q.text(1);
      e.row.name = q.text(2);
      e.row.ext = q.text(3);
      e.row.size_bytes = read_size(q.i64(4));
      e.row.media_type = q.text(5);
      e.row.is_duplicate = q.i64(6) != 0;
      e.row.album_id = q.opt_i64(7);
      e.row.album_name = q.opt_text(8);
      rows.push_back(std::move(e));
    }
    return rows;
  });
}

// Stages files for an event and returns how many were new to it. The album belongs to the event's
// whole batch, so the first update also moves files staged earlier. A file staged again gets its
// size, type and album refreshed, but keeps its created_at, its duplicate mark and its checked_at.
std::uint64_t Db::stage_insert(std::string_view event_id, std::string_view event_name,
                               std::optional<std::int64_t> album_id, const std::optional<std::string>& album_name,
                               const std::vector<types::StagedFile>& files) {
  std::lock_guard lock(mu_);
  const std::string now = now_text();
  return in_transaction([&] {
    conn_.query("UPDATE staged_batch SET album_id = ?, album_name = ? WHERE event_id = ?")
        .bind_all(album_id, album_name, event_id)
        .run();
    std::uint64_t added = 0;
    for (const auto& f : files) {
      bool existed = false;
      {
        // The upsert below reports one changed row for an insert and an update alike, so whether
        // the file is new has to be asked beforehand. A path that occurs twice in `files` is found
        // the second time and counted once.
        auto q = conn_.query("SELECT 1 FROM staged_batch WHERE abs_path = ? AND event_id = ?");
        q.bind_all(f.path, event_id);
        existed = q.step();
      }
      conn_.query(
               "INSERT INTO staged_batch (abs_path, filename, ext, size_bytes, media_type, event_id, event_name, "
               "album_id, album_name, is_duplicate, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?) "
               "ON CONFLICT(abs_path, event_id) DO UPDATE SET size_bytes = excluded.size_bytes, "
               "media_type = excluded.media_type, album_id = excluded.album_id, album_name = excluded.album_name")
          .bind_all(f.path, f.name, f.ext, stored_size(f.size_bytes), f.media_type, event_id, event_name, album_id,
                    album_name, now)
          .run();
      if (!existed) ++added;
    }
    return added;
  });
}

void Db::stage_set_album(std::string_view event_id, std::optional<std::int64_t> album_id,
                         const std::optional<std::string>& album_name) {
  std::lock_guard lock(mu_);
  conn_.query("UPDATE staged_batch SET album_id = ?, album_name = ? WHERE event_id = ?")
      .bind_all(album_id, album_name, event_id)
      .run();
}

void Db::stage_remove(std::string_view event_id, std::string_view abs_path) {
  std::lock_guard lock(mu_);
  conn_.query("DELETE FROM staged_batch WHERE abs_path = ? AND event_id = ?").bind_all(abs_path, event_id).run();
}

// No list and an empty list differ: nullopt clears the event's whole batch, while an empty vector
// deletes nothing and returns 0.
std::uint64_t Db::stage_clear(std::string_view event_id, const std::optional<std::vector<std::string>>& only_paths) {
  std::lock_guard lock(mu_);
  if (!only_paths) return count(conn_.query("DELETE FROM staged_batch WHERE event_id = ?").bind(1, event_id).run());
  return in_transaction([&] {
    std::uint64_t deleted = 0;
    for (const auto& path : *only_paths)
      deleted += count(conn_.query("DELETE FROM staged_batch WHERE abs_path = ? AND event_id = ?")
                           .bind_all(path, event_id)
                           .run());
    return deleted;
  });
}

// Deletes by id and not by path. AUTOINCREMENT does not give an id out again, so a file that was
// removed and staged anew has another id and survives an older list.
void Db::stage_delete_ids(const std::vector<std::int64_t>& row_ids) {
  if (row_ids.empty()) return;
  std::lock_guard lock(mu_);
  in_transaction([&] {
    for (auto id : row_ids) conn_.query("DELETE FROM staged_batch WHERE id = ?").bind(1, id).run();
  });
}

// The paths given are the complete new set: earlier marks are cleared first, and an empty list
// leaves the event without marks. Being one transaction, it never shows readers the moment when
// the marks are gone. A path that is not staged is ignored.
void Db::stage_mark_duplicates(std::string_view event_id, const std::vector<std::string>& dup_paths) {
  std::lock_guard lock(mu_);
  in_transaction([&] {
    conn_.query("UPDATE staged_batch SET is_duplicate = 0 WHERE event_id = ?").bind(1, event_id).run();
    for (const auto& path : dup_paths)
      conn_.query("UPDATE staged_batch SET is_duplicate = 1 WHERE abs_path = ? AND event_id = ?")
          .bind_all(path, event_id)
          .run();
  });
}

// Records when the platform was asked about these files, for the stale-answer check in
// enqueue_locked. The time is that of the question and not of the answer, since a job finished
// between the two is one the answer may have missed. Rows are matched by name and size, so two
// staged files alike in both are stamped together.
void Db::stage_note_checked(std::string_view event_id, const std::vector<types::DupCheckFile>& files,
                            std::chrono::system_clock::time_point asked_at) {
  if (files.empty()) return;
  std::lock_guard lock(mu_);
  // Bound twice below: the second use keeps the later time when answers come back out of order.
  const std::string asked = time_text(asked_at);
  in_transaction([&] {
    for (const auto& f : files)
      conn_.query(
               "UPDATE staged_batch SET checked_at = ? WHERE event_id = ? AND filename = ? AND size_bytes = ? "
               "AND (checked_at IS NULL OR checked_at < ?)")
          .bind_all(asked, event_id, f.filename, f.size, asked)
          .run();
  });
}

// ---- local lookups ------------------------------------------------------------------------------

bool Db::is_path_servable(std::string_view abs_path) {
  // True when the exact path is staged or belongs to a job that is not archived. The comparison is
  // by text, so another spelling of the same path does not match. A lookup that throws counts as
  // no match, and the second one is still tried after the first has failed, so an error can lead
  // to a refusal but not to a grant.
  return read([&](sql::Connection& c) {
    try {
      auto q = c.query("SELECT 1 FROM staged_batch WHERE abs_path = ? LIMIT 1");
      q.bind(1, abs_path);
      if (q.step()) return true;
    } catch (const AppError&) {
    }
    try {
      auto q = c.query(
          "SELECT 1 FROM upload_jobs j JOIN assets a ON a.id = j.asset_id WHERE a.abs_path = ? AND j.state <> ? "
          "LIMIT 1");
      q.bind_all(abs_path, state::kArchived);
      if (q.step()) return true;
    } catch (const AppError&) {
    }
    return false;
  });
}

namespace {
#define QV_DELIVERY_COLUMNS "j.id, a.abs_path, j.media_id, j.content_sha256, j.file_size_bytes, j.file_mtime_ns, " \
  "j.file_ctime_ns, j.file_inode, j.file_device"
// Expects the columns of QV_DELIVERY_COLUMNS, with the identity from column 4 on. A job without an
// identity is left out, as there would be nothing to compare the file with.
std::vector<Delivery> read_deliveries(sql::Query& q) {
  std::vector<Delivery> out;
  while (q.step()) {
    auto file = read_identity(q, 4);
    if (!file) continue;
    out.push_back(Delivery{q.text(0), q.text(1), q.opt_i64(2), *file, q.opt_text(3)});
  }
  return out;
}
}  // namespace

// Finds past deliveries in the same event and album that may be this file, newest first and at
// most 64. One of three signs is enough: the same path, the same device and inode, or the same
// size and mtime. A copy in another folder that kept its mtime is found by the last. The matches
// are candidates, not proof of equal content.
std::vector<Delivery> Db::deliveries_like(std::string_view event_id, std::optional<std::int64_t> album_id,
                                          std::string_view abs_path, const runtime::FileIdentity& file) {
  const auto cols = identity_columns(file);
  return read([&](sql::Connection& c) {
    auto q = c.query(
        "SELECT " QV_DELIVERY_COLUMNS " FROM upload_jobs j JOIN assets a ON a.id = j.asset_id "
        "WHERE j.event_id = ? AND j.album_id IS ? AND j.state IN ('done', 'archived') AND j.done_at IS NOT NULL "
        "AND (a.abs_path = ? OR (j.file_device = ? AND j.file_inode = ?) "
        "OR (j.file_size_bytes = ? AND j.file_mtime_ns = ?)) ORDER BY j.done_at DESC, j.rowid DESC LIMIT 64");
    q.bind_all(event_id, album_id, abs_path, cols.device, cols.inode, cols.size, cols.mtime);
    return read_deliveries(q);
  });
}

// `n` is the job given and `j` the other delivered jobs for the same asset, event and album.
// Digest and media id are required, so both are set in each result, unlike in those of
// deliveries_like.
std::vector<Delivery> Db::earlier_deliveries(std::string_view job_id) {
  return read([&](sql::Connection& c) {
    auto q = c.query(
        "SELECT " QV_DELIVERY_COLUMNS " FROM upload_jobs n JOIN upload_jobs j ON j.asset_id = n.asset_id "
        "AND j.event_id = n.event_id AND j.album_id IS n.album_id AND j.id <> n.id JOIN assets a ON a.id = j.asset_id "
        "WHERE n.id = ? AND j.state IN ('done', 'archived') AND j.done_at IS NOT NULL "
        "AND j.content_sha256 IS NOT NULL AND j.media_id IS NOT NULL ORDER BY j.done_at DESC, j.rowid DESC LIMIT 64");
    q.bind(1, job_id);
    return read_deliveries(q);
  });
}

// Gives the local file for each media id that still has one. The most recently updated job decides
// when several carry the same id. Ids without a job or a file are left out, so results must be
// matched by media_id and not by position.
std::vector<types::LocalOriginal> Db::local_paths_for_media(const std::vector<std::int64_t>& media_ids) {
  if (media_ids.empty()) return {};
  std::vector<types::LocalOriginal> found;
  read([&](sql::Connection& c) {
    for (auto media_id : media_ids) {
      auto q = c.query(
          "SELECT a.abs_path FROM upload_jobs j JOIN assets a ON a.id = j.asset_id WHERE j.media_id = ? "
          "ORDER BY j.updated_at DESC, j.rowid DESC LIMIT 1");
      q.bind(1, media_id);
      if (q.step()) found.push_back(types::LocalOriginal{media_id, q.text(0)});
    }
  });
  // Runs after read() has returned, so a slow or absent disk does not keep a reader locked. An
  // error from the file system counts as no file.
  std::erase_if(found, [](const types::LocalOriginal& o) {
    std::error_code ec;
    return !std::filesystem::is_regular_file(o.path, ec);
  });
  return found;
}

}  // namespace qv::catalog
