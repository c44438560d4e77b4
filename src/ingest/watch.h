#pragma once
// Watched folders: a debounced recursive watcher per folder whose handler waits until new or
// changed files are closed by their writer and have stopped changing, and then queues each one for
// the watch's event and album, as an import does. Watches live only in memory. A new watch takes none of the files already present.
//
// Threads: the handler runs on the watcher's own thread, one batch at a time, and blocks it while
// files settle (at most about one settle deadline plus a pass) and are recorded. Counters are
// atomics, read without ordering. Dropping a WatchEntry stops its event stream at once; a batch in
// progress still finishes, holding the catalog, the engine and the counters until it does.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ingest/watcher.h"
#include "types/records.h"

namespace qv::catalog { class Db; }
namespace qv::upload { class Waker; }

namespace qv::ingest {

struct WatchTimings {
  std::chrono::milliseconds debounce{500};
  std::optional<std::chrono::milliseconds> tick;  // none: a quarter of the debounce time
  std::chrono::milliseconds settle_pass{700};
  std::chrono::milliseconds settle_deadline{6000};
  // How long a file must look the same to have settled. Writers that close the file between
  // pieces (a tethered transfer, a slow network copy) pause about a second between them; three
  // seconds outlast such a pause with room to spare and still queue a photo soon after it lands.
  std::chrono::milliseconds settle_spell{3000};
  // A file left open and quiet this long is taken even though its writer never closed it.
  std::chrono::milliseconds open_hold{60000};
  // How often a watched folder's path is looked at (see WatcherOptions::recheck).
  std::chrono::milliseconds recheck{1000};
  // Waits out one settle pass; none: sleeps (tests step the passes themselves).
  std::function<void(std::chrono::milliseconds)> settle_wait;
  // A settled file whose format says it is unfinished (a JPEG without its end marker, boxes of a
  // video that do not add up) waits for more bytes; one that stays so unchanged this long is taken
  // as it is, with a note on its job. Longer than any writer's pause seen (a minute and more with
  // the file open), short enough that a file a writer gave up on still reaches the event.
  std::chrono::milliseconds unfinished_hold{10 * 60 * 1000};
  // How often a folder that change events do not cover is looked through (see
  // WatcherOptions::scan_every).
  std::chrono::milliseconds scan_every{5000};
};

// The unfinished files of one watch, as they were first seen so, with when (the handler's own).
struct UnfinishedFiles {
  struct Seen {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::chrono::steady_clock::time_point since;
  };
  std::unordered_map<std::string, Seen> files;
};

using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

// What the handler of one watch works with, taken when the watch starts.
struct WatchContext {
  std::shared_ptr<catalog::Db> db;
  std::shared_ptr<upload::Waker> waker;  // may be null
  std::string event_id;
  std::string event_name;
  std::optional<std::int64_t> album_id;
  std::string batch_id;  // "watch-" and a UUID, for the watch's whole life
  Counter picked_up;
  Counter skipped;
  Counter failed;
  WatchTimings timings;
  Watcher::Recall recall;  // none: an unfinished file is looked at again only when it changes
  std::shared_ptr<UnfinishedFiles> unfinished = std::make_shared<UnfinishedFiles>();
};

// One active watch, held by the WatchRegistry (keyed by the canonical folder path).
struct WatchEntry {
  std::unique_ptr<Watcher> debouncer;
  std::string path;  // as the page gave it
  std::string event_id;
  std::string event_name;
  std::optional<std::int64_t> album_id;
  std::optional<std::string> album_name;  // for display only
  Counter picked_up;
  Counter skipped;
  Counter failed;  // settled files that could not be queued (unreadable, or the catalog failed)

  ~WatchEntry() { debouncer.reset(); }  // the event stream stops before anything else goes
  types::WatchDto to_dto(const std::string& canonical) const;
};

// Starts watching `path` (as the page gave it) recursively. Throws AppError::msg with
// "watch init failed: {}" or "watch start failed: {}". `may_take_up`: see WatcherOptions.
std::unique_ptr<Watcher> start_watch(std::shared_ptr<catalog::Db> db, std::shared_ptr<upload::Waker> waker,
                                     const std::string& path, const std::string& event_id,
                                     const std::string& event_name, std::optional<std::int64_t> album_id,
                                     Counter picked_up, Counter skipped, Counter failed,
                                     const WatchTimings& timings = {},
                                     std::function<std::optional<std::string>(const std::string&)> may_take_up = {});

// One batch of the watcher: errors are logged; created or modified importable regular files are
// settled and, once they have bytes and their format says they are whole (or it cannot tell, or
// they stayed unfinished for the hold), recorded, counted in picked_up (queued), skipped
// (declined) or failed.
void handle_event(const WatchContext& ctx, const WatchBatch& batch);

// The candidates whose size and modification time stayed the same over the settle spell (looked
// at once per settle pass), in the order they settled. Files that vanish are dropped; files not
// settled by the deadline are dropped with a DEBUG line: they changed meanwhile, so the watcher
// reports them again.
std::vector<std::string> settled_files(const std::vector<std::string>& candidates, const WatchTimings& timings);

// Paths equal by components ("a//b/" is "a/b").
std::string component_key(std::string_view path);

}  // namespace qv::ingest
