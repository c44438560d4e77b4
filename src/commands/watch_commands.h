#pragma once
// The watched-folder commands: start_watch, list_watches, stop_watch, stop_all_watches. All are
// asynchronous; the folders themselves are kept in the state's watch registry.
#include "ingest/watch.h"

namespace qv::app { class Dispatcher; }

namespace qv::commands {

// `timings` are the watched folders' durations (tests pass shorter ones).
void register_watch_commands(app::Dispatcher& dispatcher, const ingest::WatchTimings& timings = {});

}  // namespace qv::commands
