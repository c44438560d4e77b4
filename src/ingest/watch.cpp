/*
 * Turns batches of file-system events into queued uploads. start_watch builds a context that the
 * watcher's callback keeps, and handle_event takes each batch through it: paths are filtered,
 * settled, checked for completeness and handed to ingest_file. Files that look unfinished are
 * remembered in the context from one batch to the next and asked for again through its recall
 * function. The counters are atomics, so to_dto can read them while a batch is being handled.
 */
#include "ingest/watch.h"

#include <sys/stat.h>

#include <unordered_set>

#include "runtime/log.h"
#include "config/config.h"
#include "error/app_error.h"
#include "ingest/complete.h"
#include "ingest/import.h"
#include "ingest/scan.h"
#include "runtime/uuid.h"
#include "upload/hooks.h"

namespace qv::ingest {

types::WatchDto WatchEntry::to_dto(const std::string& canonical) const {
  types::WatchDto d;
  d.path = path;
  d.canonical = canonical;
  d.event_id = event_id;
  d.event_name = event_name;
  d.album_id = album_id;
  d.album_name = album_name;
  d.picked_up = picked_up->load(std::memory_order_relaxed);
  d.skipped = skipped->load(std::memory_order_relaxed);
  // Only `failed` may be unset and then reads as 0; the other two counters are dereferenced
  // unchecked, so an entry must have them.
  d.failed = failed ? failed->load(std::memory_order_relaxed) : 0;
  if (debouncer) {
    // Asked once, so that state, reason and method all describe the same moment.
    const WatchState st = debouncer->state();
    d.state = st.watching ? "watching" : "waiting";
    if (!st.watching) d.reason = st.reason;
    d.method = st.scanned ? "events and scans" : "events";
  }
  return d;
}

namespace {

constexpr const char* kUnfinishedNote =
    "This file still looked unfinished when its writer had left it alone for a long while — sent as it is";

// Whether an unfinished file has stayed as it is for the hold; until then it is looked at again
// when the rest of the hold has passed.
bool unfinished_long_enough(const WatchContext& ctx, const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  const auto now = std::chrono::steady_clock::now();
  // try_emplace leaves a record that is already there untouched, so `since` keeps the time of the
  // first look.
  auto [it, fresh] = ctx.unfinished->files.try_emplace(path, UnfinishedFiles::Seen{st.st_size, mtime_ns, now});
  // Any change of size or modification time restarts the hold: with a hold of 10 minutes, a file
  // first seen at minute 0 and found grown at minute 4 is taken at minute 14 at the earliest.
  if (!fresh && (it->second.size != st.st_size || it->second.mtime_ns != mtime_ns))
    it->second = UnfinishedFiles::Seen{st.st_size, mtime_ns, now};
  const auto held = now - it->second.since;
  if (held >= ctx.timings.unfinished_hold) {
    // Forgotten once taken, so that a later unfinished version under the same path gets a full
    // hold of its own.
    ctx.unfinished->files.erase(it);
    return true;
  }
  // Rounded up: with 1.2 ms left, a recall after 1 ms would come before the hold is over and need
  // yet another round.
  if (ctx.recall)
    ctx.recall(path, std::chrono::ceil<std::chrono::milliseconds>(ctx.timings.unfinished_hold - held));
  return false;
}

}  // namespace

void handle_event(const WatchContext& ctx, const WatchBatch& batch) {
  auto logger = log::get("ingest");
  if (const auto* errors = std::get_if<std::vector<std::string>>(&batch)) {
    for (const auto& e : *errors) logger->warn("watch error: {}", e);
    return;
  }
  std::vector<std::string> candidates;
  std::unordered_set<std::string> seen;
  for (const auto& ev : std::get<std::vector<FsEvent>>(batch)) {
    // A new file under a removed name must not inherit the old one's time, so the record goes
    // before any filtering.
    if (ev.kind == FsEventKind::Remove)
      for (const auto& path : ev.paths) ctx.unfinished->files.erase(path);
    if (ev.kind != FsEventKind::Create && ev.kind != FsEventKind::Modify) continue;
    for (const auto& path : ev.paths) {
      if (!importable_ext(last_component(path))) continue;
      // A link is never taken, whatever it points to: anyone who can write into the folder could
      // otherwise have any file the user can read uploaded.
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // Keyed by components, so "a//b.jpg" and "a/b.jpg" in one batch are settled and queued once.
      // The key serves only the comparison; the path goes on as reported.
      if (!seen.insert(component_key(path)).second) continue;
      if (!config::is_valid_utf8(path)) {
        logger->warn("skipping {}: its name is not valid UTF-8", path_text(path));
        continue;
      }
      candidates.push_back(path);
    }
  }
  if (candidates.empty()) return;

  bool queued_any = false;
  // Blocks until the candidates have settled or been dropped; a dropped one is not counted.
  for (const auto& path : settled_files(candidates, ctx.timings)) {
    // A settled file may still be a writer's pause: taken once its format says it is whole.
    bool unfinished = false;
    // In this switch `continue` moves on to the next settled file, uncounted, while `break` goes
    // on to the ingest below. Unknown is treated as Whole, since having settled is then the only
    // evidence there is.
    switch (completeness(path)) {
      case Completeness::Whole:
      case Completeness::Unknown:
        ctx.unfinished->files.erase(path);
        break;
      case Completeness::Empty:
        ctx.unfinished->files.erase(path);
        logger->debug("watch: {} is empty — taken once it has bytes", path_text(path));
        continue;
      case Completeness::Unfinished:
        if (!unfinished_long_enough(ctx, path)) {
          logger->debug("watch: {} looks unfinished — waiting for the rest", path_text(path));
          continue;
        }
        unfinished = true;
        logger->warn("watch: {} still looks unfinished; taking it as it is", path_text(path));
        break;
    }
    try {
      if (ingest_file(*ctx.db, path, ctx.event_id, ctx.event_name, ctx.batch_id, ctx.album_id)) {
        // Noted only after ingest_file has returned true, as a declined file has no new job to
        // carry the note.
        if (unfinished) ctx.db->note_waiting_job(path, ctx.event_id, kUnfinishedNote);
        ctx.picked_up->fetch_add(1, std::memory_order_relaxed);
        queued_any = true;
      } else {
        ctx.skipped->fetch_add(1, std::memory_order_relaxed);
      }
    } catch (const AppError& e) {
      // An AppError costs only the file it concerns; the rest of the batch is still taken.
      if (ctx.failed) ctx.failed->fetch_add(1, std::memory_order_relaxed);
      logger->warn("watch ingest failed for {}: {}", path_text(path), e.display());
    }
  }
  // One wake for the whole batch, once its files are recorded; a batch that queued nothing wakes
  // nobody.
  if (queued_any && ctx.waker) {
    ctx.waker->wake();
    ctx.waker->emit_progress(true);
  }
}

std::unique_ptr<Watcher> start_watch(std::shared_ptr<catalog::Db> db, std::shared_ptr<upload::Waker> waker,
                                     const std::string& path, const std::string& event_id,
                                     const std::string& event_name, std::optional<std::int64_t> album_id,
                                     Counter picked_up, Counter skipped, Counter failed,
                                     const WatchTimings& timings,
                                     std::function<std::optional<std::string>(const std::string&)> may_take_up) {
  // Shared with the callback below, which keeps it alive after this function returns.
  auto ctx = std::make_shared<WatchContext>();
  ctx->db = std::move(db);
  ctx->waker = std::move(waker);
  ctx->event_id = event_id;
  ctx->event_name = event_name;
  ctx->album_id = album_id;
  ctx->batch_id = "watch-" + runtime::uuid_v4();
  ctx->picked_up = std::move(picked_up);
  ctx->skipped = std::move(skipped);
  ctx->failed = std::move(failed);
  ctx->timings = timings;

  std::unique_ptr<Watcher> watcher;
  try {
    watcher = std::make_unique<Watcher>(timings.debounce, timings.tick,
                                        [ctx](const WatchBatch& batch) { handle_event(*ctx, batch); },
                                        WatcherOptions{timings.open_hold, timings.recheck, std::move(may_take_up),
                                                       timings.scan_every});
  } catch (const WatchError& e) {
    throw AppError::msg(std::string("watch init failed: ") + e.what());
  }
  ctx->recall = watcher->recall();  // before any event: the handler reads it
  try {
    // Comes last, when the context is complete. If it throws, the unique_ptr destroys the watcher
    // on the way out.
    watcher->watch_recursive(path);
  } catch (const WatchError& e) {
    throw AppError::msg(std::string("watch start failed: ") + e.what());
  }
  return watcher;
}

}  // namespace qv::ingest
