#pragma once
// The catalog: the SQLite file "catalog.sqlite" in the data folder, holding every queued file (an
// asset, by its path text), one upload job per file, event and album, and the staged review batch
// of every event. Files are never copied; the catalog only points at them.
//
// Thread rules: one `Db` per process, shared through AppState. It owns one connection for writes
// behind one mutex; every write below takes that mutex for its whole length and never waits on
// anything else while holding it (no network, no other locks, no file checks). The listings, the
// snapshot and the lookups marked "read" run on read-only connections of their own (two, each
// behind its own mutex, so that the progress event's snapshot and the page's listing do not queue
// behind each other): in WAL mode a reader sees every write committed before it began, and
// readers and the writer never wait for one another, so a long listing does not hold up the
// upload workers' writes. (When the file cannot be in WAL mode, reads share the writer's
// connection and mutex.)
// Operations may be called from any thread. A second process over the same file is held off by
// SQLite's own locking (busy timeout 5 s), and the claim is one immediate transaction, so two
// connections never claim the same job.
//
// Errors: every SQLite failure is thrown as AppError::db ("database error: {sqlite message}"). A
// job id or event that matches nothing is not an error: nothing changes and counts are 0.
//
// Values: times are UTC RFC 3339 text (see time_text), compared and ordered as text; job ids are
// random version-4 UUIDs; event ids are the platform's text; album and media ids are signed 64-bit.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sqlite.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "types/records.h"

namespace qv::catalog {

// The catalog's file name inside the application data folder.
inline constexpr const char* kCatalogFileName = "catalog.sqlite";

// The longest a parked job waits. A stored next attempt further ahead than this (the clock was
// set back since it was written) is due at once rather than hours later.
inline constexpr std::chrono::seconds kMaxRetryDelay{300};

// Job states as stored in upload_jobs.state. "archived" jobs are hidden from every listing, the
// snapshot and the claim; no operation takes a job out of "archived". Rows are never deleted.
namespace state {
inline constexpr const char* kPending = "pending";
inline constexpr const char* kUploading = "uploading";
inline constexpr const char* kPaused = "paused";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kDone = "done";
inline constexpr const char* kArchived = "archived";
}  // namespace state

// The job the claim hands to the upload engine, with what it needs to resume.
struct ClaimedJob {
  std::string id;
  std::string event_id;
  std::string abs_path;
  std::string filename;
  std::string ext;
  std::optional<std::int64_t> album_id;
  std::optional<std::int64_t> media_id;
  std::uint32_t retry_count = 0;
  bool s3_uploaded = false;                 // the single-request bytes are in object storage
  std::optional<std::string> mp_upload_id;  // set with mp_parts once every part is stored
  std::optional<std::string> mp_parts;
  bool parts_uploaded = false;
  // The single request's upload URL for media_id, kept while it is valid, and whether a PUT to it
  // went out whole without an answer (storage may hold the bytes; the completion tells).
  std::optional<std::string> upload_url;
  bool put_unanswered = false;
  // The file as it was when it was queued; none for a job queued without it (an older catalog).
  std::optional<runtime::FileIdentity> file;
  bool operator==(const ClaimedJob&) const = default;
};

// A job that reached "done": which file it sent and what its bytes hash to (SHA-256, hex; none
// when it was not computed, as for a transfer resumed from an earlier run).
struct Delivery {
  std::string job_id;
  std::string abs_path;
  std::optional<std::int64_t> media_id;
  runtime::FileIdentity file;
  std::optional<std::string> sha256;
};

// The live queue: one EventProgress per event, in the order its oldest listed job is met, and
// every job that is not archived, oldest first.
struct QueueSnapshot {
  std::vector<types::EventProgress> events;
  std::vector<types::JobDto> jobs;
};

// The same, as the progress event carries it: the jobs already written as a JSON array of JobDto
// (in a buffer from runtime::take_text_buffer), the counters as records.
struct QueueSnapshotText {
  std::vector<types::EventProgress> events;
  std::string jobs_json;
};

// One file to record with its upload job (the arguments of enqueue_asset).
struct AssetRecord {
  std::string abs_path;
  std::string filename;
  std::string ext;
  std::uint64_t size_bytes = 0;
  std::string event_id;
  std::string event_name;
  std::string batch_id;
  std::optional<std::int64_t> album_id;
  std::optional<runtime::FileIdentity> file;  // as the file was read when queued
};

// A staged row with its catalog row id (for stage_delete_ids; never sent to the page).
struct StagedEntry {
  std::int64_t row_id = 0;
  types::StagedRow row;
};

// "2025-03-01T10:20:30.123456+00:00": UTC, a fraction only when not zero (3, 6 or 9 digits, the
// fewest that are exact), offset +00:00. Such texts sort in time order.
std::string time_text(std::chrono::system_clock::time_point t);

class Db {
 public:
  // Opens or creates the file, applies the schema (WAL, synchronous NORMAL, busy timeout 5000 ms,
  // foreign keys) and runs every migration; a migration's failure is expected (the column exists)
  // and ignored. Throws AppError::db, with a text that names the file, when the file cannot be
  // opened, is not a catalog, is damaged (a quick check reads every page), or cannot be written
  // (a read-only file or folder, which SQLite would otherwise open for reading only).
  static std::shared_ptr<Db> open(const std::filesystem::path& path,
                                  std::shared_ptr<runtime::Clock> clock = runtime::system_clock());

  // Folds the write-ahead journal into the file, so that the file alone holds the queue, and
  // empties the journal. Waits (up to the busy timeout) for reads in progress, without holding up
  // writes meanwhile. Throws AppError::db.
  void checkpoint();
  // For an orderly quit: checkpoints and closes every connection (SQLite then removes the journal
  // files). Every later operation fails with AppError::db. Safe to call more than once, and while
  // other threads still use the catalog (they wait for the operation in progress, then fail).
  void close() noexcept;

  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // ---- assets and upload jobs -----------------------------------------------------------------

  // Records the file as an asset keyed by its path text (a known path keeps its first file name,
  // extension, event and time, and takes the new size and batch id) and queues a "pending" job,
  // unless the file is staged for the event and a job of the event reached "done" at or after the
  // row's duplicate check (stage_note_checked), in any state since, or the asset already has a
  // "pending", "uploading", "paused" or "failed" job for the same event and album (no album matches
  // only no album) that is this file. A job is the file that was queued: with `file` (its identity
  // when read for queueing) an open job queued for another file at the same path (a second card
  // with the same names) does not stand for this one, which is queued beside it; an open job of
  // the same file changed since (FileIdentity::same_file) takes the new identity instead. Without
  // `file`, or for a job queued without one, any open job counts.
  // `watched` (a watched folder's file): the file is not queued when the newest job of the event
  // and album that reached "done" at this path sent this version of it (same_version); and an open
  // job, not running, of the event and album whose file moved here (the same device, inode, size
  // and modification time at another path) follows it, a failed one becoming due again.
  // Answers whether a job was queued. Atomic.
  bool enqueue_asset(std::string_view abs_path, std::string_view filename, std::string_view ext,
                     std::uint64_t size_bytes, std::string_view event_id, std::string_view event_name,
                     std::string_view batch_id, std::optional<std::int64_t> album_id,
                     const std::optional<runtime::FileIdentity>& file = std::nullopt, bool watched = false);
  // enqueue_asset for many files in one transaction (one commit instead of one per file), in
  // order; answers whether each was queued. Holds the lock for the whole batch, so keep batches to
  // a few hundred files where other catalog users are waiting.
  std::vector<bool> enqueue_assets(const std::vector<AssetRecord>& files);

  // Takes the next due "pending" job (next_attempt_at unset, not later than now, or further ahead
  // than kMaxRetryDelay): the event with
  // the fewest "uploading" jobs first, then the oldest job (created_at, then insertion order). Marks
  // it "uploading" with pct 5 and no error; resume columns, media id and retry count stay. None
  // when nothing is due.
  std::optional<ClaimedJob> claim_next_pending();

  // Engine writes; each sets updated_at and selects the job by id whatever its state. A job sent
  // back to "pending" while the queue is held (pause_pending) becomes "paused" instead.
  void set_job_state(std::string_view job_id, std::string_view state, std::uint8_t pct,
                     const std::optional<std::string>& error);
  void set_job_media(std::string_view job_id, std::int64_t media_id, std::uint8_t pct);  // no upload URL kept
  void set_job_s3_uploaded(std::string_view job_id);
  // Notes on the job waiting ("pending" or "paused") for this path and event why its file is taken
  // as it is; the note goes once the job is taken up, as any error does.
  void note_waiting_job(std::string_view abs_path, std::string_view event_id, std::string_view note);
  // The single request's upload slot: the media id and its upload URL, nothing of it stored yet.
  void set_job_upload_slot(std::string_view job_id, std::int64_t media_id, std::string_view upload_url,
                           std::uint8_t pct);
  // A PUT to the job's upload URL went out whole and its answer was lost.
  void set_job_put_unanswered(std::string_view job_id);
  // The platform holds no bytes for the job's media: s3_uploaded and put_unanswered cleared, the
  // upload URL kept for the next PUT.
  void set_job_bytes_missing(std::string_view job_id);
  // Storage refused the job's upload URL: the next attempt asks for a new one.
  void clear_job_upload_url(std::string_view job_id);
  // Stores the finished parts list and sets parts_uploaded.
  void set_job_multipart(std::string_view job_id, std::string_view upload_id, std::string_view parts);
  // Keeps an unfinished multipart upload for the next attempt: the upload id and the transfer's
  // own record of the parts stored so far, with parts_uploaded clear.
  void set_job_multipart_progress(std::string_view job_id, std::string_view upload_id, std::string_view progress);
  void clear_job_multipart(std::string_view job_id);
  void set_job_duplicate(std::string_view job_id, bool duplicate);
  // What a finished upload sent: the file's identity and the digest of its bytes (none when not
  // computed), kept on the job for "already delivered".
  void set_job_delivered(std::string_view job_id, const runtime::FileIdentity& sent,
                         const std::optional<std::string>& sha256);
  // An upload whose object was withdrawn from the platform: archived, and no longer a delivery.
  void withdraw_job(std::string_view job_id);
  // Back to "pending" ("paused" while held) with pct 0, the error text, retry_count + 1 (unless
  // `counted` is false: an attempt that never reached the platform spends none of the job's
  // retries) and next_attempt_at = now + delay, the delay limited to 0 .. kMaxRetryDelay.
  void park_job_for_retry(std::string_view job_id, std::int64_t delay_secs, std::string_view error,
                          bool counted = true);
  // Makes these jobs due at once (next_attempt_at cleared) where they still wait, "pending" or
  // "paused"; answers how many. One transaction; an empty list returns at once without the lock.
  std::uint64_t release_parked(const std::vector<std::string>& job_ids);

  // Queue commands; each answers the number of jobs changed.
  //
  // pause_pending turns every "pending" job into "paused" and holds the queue: until
  // resume_paused, every job that would become "pending" (a new job, a parked retry, a retried
  // failure, a job sent back when the session expired) is written "paused", so that what the pause
  // holds is listed as such and stays held across a restart. resume_paused releases them all and
  // ends the hold; when its write fails the hold stays. The hold lives in memory, one per Db, and
  // is the queue's one pause: the upload engine reads it (holding) rather than keeping its own.
  std::uint64_t pause_pending();   // "pending" -> "paused"
  std::uint64_t resume_paused();   // "paused" -> "pending"
  // Whether the queue is held (from pause_pending until resume_paused succeeds). Takes no lock.
  bool holding() const { return holding_.load(std::memory_order_acquire); }
  std::uint64_t retry_failed();    // "failed" -> "pending", error cleared, pct 0, retry_count + 1, no delay
  std::uint64_t retry_job(std::string_view job_id);  // the same for one "failed" job
  std::uint64_t remove_job(std::string_view job_id);  // -> "archived" unless "uploading"
  // "done" -> "archived", for one event or (none) for every event.
  std::uint64_t clear_completed(const std::optional<std::string>& event_id);

  // Start-up repairs, run before the upload loop starts. requeue_stuck returns "uploading" jobs to
  // "pending": those whose bytes or parts were all stored, or whose PUT went out whole with its
  // answer lost, keep their progress and resume data (they resume at the completion call), those
  // with some parts of a multipart upload recorded keep that upload and its parts, the others start
  // afresh. archive_prior_done archives "done".
  std::uint64_t requeue_stuck();
  std::uint64_t archive_prior_done();

  // Read: every job that is not archived, oldest first (created_at, then insertion order).
  std::vector<types::JobDto> list_jobs();
  std::vector<types::JobDto> list_jobs_for_event(std::string_view event_id);
  // Read: the same listings appended to `out` as a JSON array of JobDto, written from the rows in
  // place (the page's answer in one pass, with no records in between). On an error `out` may hold
  // part of the array.
  void write_jobs_json(std::string& out, std::optional<std::string_view> event_id = std::nullopt);
  // Read: list_jobs with per-event counters; the counting runs after the lock is released.
  QueueSnapshot snapshot();
  // Read: the same with the jobs written from the rows in place (as write_jobs_json does) and
  // counted as they are met.
  QueueSnapshotText snapshot_text();

  // ---- staged review batch (rows scoped by path and event) ------------------------------------

  // Read: the event's rows, oldest first (created_at, then row id).
  std::vector<StagedEntry> stage_list(std::string_view event_id);
  // One transaction: sets the album of every row of the event (absent values clear it), then adds
  // each file, or for a path already staged for the event updates its size, media type and album
  // (its name, duplicate mark and time stay). Answers how many files were new to the batch.
  std::uint64_t stage_insert(std::string_view event_id, std::string_view event_name,
                             std::optional<std::int64_t> album_id, const std::optional<std::string>& album_name,
                             const std::vector<types::StagedFile>& files);
  void stage_set_album(std::string_view event_id, std::optional<std::int64_t> album_id,
                       const std::optional<std::string>& album_name);
  void stage_remove(std::string_view event_id, std::string_view abs_path);
  // Without a list, every row of the event; with one, only those paths (one transaction; an empty
  // list deletes nothing). Answers the number of rows deleted.
  std::uint64_t stage_clear(std::string_view event_id, const std::optional<std::vector<std::string>>& only_paths);
  // One transaction; unknown ids are skipped. An empty list returns at once without the lock.
  void stage_delete_ids(const std::vector<std::int64_t>& row_ids);
  // One transaction: clears every mark of the event, then marks the rows of the given paths.
  void stage_mark_duplicates(std::string_view event_id, const std::vector<std::string>& dup_paths);
  // The platform answered, for a request sent at `asked_at` (take it from now() before sending),
  // which of these files the event holds: every row of the event with such a name and size keeps
  // the latest such time, which the import compares with the time its jobs were delivered.
  void stage_note_checked(std::string_view event_id, const std::vector<types::DupCheckFile>& files,
                          std::chrono::system_clock::time_point asked_at);

  // The catalog's clock.
  std::chrono::system_clock::time_point now() const { return clock_->now_utc(); }

  // ---- local lookups ----------------------------------------------------------------------------

  // Read: whether the media scheme may serve this path: it is staged for any event, or has a job
  // that is not archived. Never throws: a failed lookup counts as no match. Paths compare as exact
  // text.
  bool is_path_servable(std::string_view abs_path);

  // Read: the deliveries of the event and album ("done" or archived since) that may have sent the
  // bytes of this file: at this path, of the same device and inode, or of the same size and
  // modification time. At most 64, newest first.
  std::vector<Delivery> deliveries_like(std::string_view event_id, std::optional<std::int64_t> album_id,
                                        std::string_view abs_path, const runtime::FileIdentity& file);
  // Read: the earlier deliveries of this job's path, event and album that kept a digest and a
  // media id, newest first (what a new version may have outgrown).
  std::vector<Delivery> earlier_deliveries(std::string_view job_id);
  // Read: for each media id in order, the path of the job with that media id updated most
  // recently (any state), kept only when it names an existing regular file (links followed); ids
  // without one are left out, an id given twice answers twice. The file checks run after the lock
  // is released, so a slow disk does not hold up other catalog users. Throws AppError::db on a
  // lookup failure.
  std::vector<types::LocalOriginal> local_paths_for_media(const std::vector<std::int64_t>& media_ids);

 private:
  struct Reader {
    std::mutex mu;
    sql::Connection conn;  // empty when reads share conn_
  };
  static constexpr std::size_t kReaders = 2;

  Db(sql::Connection conn, std::array<sql::Connection, kReaders> readers, std::shared_ptr<runtime::Clock> clock);
  std::string now_text() const;
  // The state of a job that becomes due: "pending", or "paused" while the queue is held. mu_ held.
  const char* waiting_state() const {
    return holding_.load(std::memory_order_relaxed) ? state::kPaused : state::kPending;
  }
  // The body of enqueue_asset; call inside a transaction.
  bool enqueue_locked(std::string_view abs_path, std::string_view filename, std::string_view ext,
                      std::uint64_t size_bytes, std::string_view event_id, std::string_view event_name,
                      std::string_view batch_id, std::optional<std::int64_t> album_id, const std::string& now,
                      const std::optional<runtime::FileIdentity>& file, bool watched);
  // Runs `body` inside BEGIN IMMEDIATE ... COMMIT; on any failure rolls back (its own error
  // discarded) and rethrows the first error. Call with the lock held.
  template <typename F>
  auto in_transaction(F&& body) -> decltype(body());

  // Runs `body` with a free read connection under its mutex, the first one when both are busy (or
  // with the writer's, without readers).
  template <typename F>
  auto read(F&& body) -> decltype(body(std::declval<sql::Connection&>()));

  std::mutex mu_;
  sql::Connection conn_;  // empty once closed
  bool has_readers_ = false;  // fixed at open; the readers' connections are empty once closed
  // Written under mu_, so that no write slips between a hold and its release; read without it.
  std::atomic<bool> holding_{false};
  std::array<Reader, kReaders> readers_;
  // The size of the last job listing's text, and a little more: the whole queue, one event's.
  std::atomic<std::size_t> jobs_text_hint_[2] = {0, 0};
  std::shared_ptr<runtime::Clock> clock_;
};

}  // namespace qv::catalog
