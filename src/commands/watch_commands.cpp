/*
 * Registers the commands that start, list and stop watched folders. Starting one resolves the
 * folder, checks it against the state's registry, starts the watcher and only then files the entry
 * under the resolved path, which is also the key for stopping it. The entry and the watcher share
 * three counters.
 */
#include "commands/watch_commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/dispatcher.h"
#include "error/app_error.h"
#include "ingest/scan.h"
#include "ingest/watch.h"
#include "ingest/watch_registry.h"
#include "upload/engine.h"

namespace qv::commands {

using app::Args;
using app::AppState;

void register_watch_commands(app::Dispatcher& d, const ingest::WatchTimings& timings) {
  // The handler keeps its own copy of `timings`, because it runs long after the caller's object
  // may be gone.
  d.add("start_watch", [timings](const Args& a, AppState& s) -> OJson {
    const auto path = a.text("path");
    const auto event_id = a.text("eventId");
    const auto event_name = a.text("eventName");
    const auto album_id = a.opt_i64("albumId");
    const auto album_name = a.opt_text("albumName");

    char resolved[PATH_MAX];
    // realpath follows links and needs an existing folder, so a link and its target end up under
    // the same key.
    if (!::realpath(path.c_str(), resolved))
      throw AppError::msg("Can't watch that folder: " + AppError::io_errno(errno).detail());
    const std::string canonical = ingest::path_text(resolved);
    // By identity too: a bind mount shows a watched folder (or one inside it) at another path.
    const auto id = ingest::folder_id(resolved);
    // Must come before start_watch, so that a folder refused here never gets a watcher.
    s.watches.check_free(canonical, id);

    auto entry = std::make_shared<ingest::WatchEntry>();
    entry->path = path;
    entry->event_id = event_id;
    entry->event_name = event_name;
    entry->album_id = album_id;
    entry->album_name = album_name;
    entry->picked_up = std::make_shared<std::atomic<std::uint64_t>>(0);
    entry->skipped = std::make_shared<std::atomic<std::uint64_t>>(0);
    entry->failed = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The watcher gets the path as typed, while the claim callback uses the canonical one. The
    // callback holds a bare pointer to the registry, which must therefore outlive the watcher.
    entry->debouncer = ingest::start_watch(s.db, s.uploader, path, event_id, event_name, album_id,
                                           entry->picked_up, entry->skipped, entry->failed, timings,
                                           [registry = &s.watches, canonical](const std::string& now_at) {
                                             return registry->claim(canonical, now_at);
                                           });
    // Built before the move below, which leaves `entry` empty.
    types::WatchDto dto = entry->to_dto(canonical);
    s.watches.add(canonical, std::move(entry), id);
    if (s.uploader) s.uploader->wake();
    return dto.to_json();
  });

  d.add("list_watches", [](const Args&, AppState& s) -> OJson {
    return types::to_json_array(s.watches.list());
  });

  d.add("stop_watch", [](const Args& a, AppState& s) -> OJson {
    const auto canonical = a.text("canonical");
    const auto gone = s.watches.remove(canonical);
    return nullptr;  // `gone` drops here, outside the lock: its watcher stops at once
  });

  d.add("stop_all_watches", [](const Args&, AppState& s) -> OJson {
    // Holds the removed entries until the handler returns, so they are released after take_all has
    // finished.
    const auto gone = s.watches.take_all();
    return nullptr;
  });
}

}  // namespace qv::commands
