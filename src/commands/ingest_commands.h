#pragma once
// The commands of the offload's front half: scanning picked paths (stage_paths, import_paths), the
// staged review batch (staged_*), the platform's duplicate check (check_duplicates) and watched
// folders (start_watch, list_watches, stop_watch, stop_all_watches). All are asynchronous.
#include <string_view>

#include "ingest/watch.h"

namespace qv::app { class Dispatcher; }

namespace qv::commands {

// `watch_timings` are the watched folders' durations (tests pass shorter ones).
void register_ingest_commands(app::Dispatcher& dispatcher, const ingest::WatchTimings& watch_timings = {});

// Whether a equals b or one lies inside the other, compared by path components (so "/x/F2" is not
// inside "/x/F", and a trailing separator makes no difference).
bool path_overlaps(std::string_view a, std::string_view b);

}  // namespace qv::commands
