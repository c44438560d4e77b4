#pragma once
// What the process still has to do once its window is closed: the uploads the engine is running,
// and the queued ones it will run (while signed in and not paused). While there are any, closing
// the window hides it and the process keeps uploading; the texts are those of its notifications.
#include <cstdint>
#include <string>

#include "app/app_state.h"

namespace qv::app {

struct QueueTally {
  std::uint64_t left = 0;      // uploading, or due to upload: the files the process still sends
  std::uint64_t uploaded = 0;  // "done" (since this start: earlier ones are archived at start)
  std::uint64_t failed = 0;
};

// Read from the catalog and the engine's flags. Throws AppError::Db when the catalog cannot be read.
QueueTally tally_queue(AppState& state);

// "Quorvane keeps uploading in the background — 12 files left"
std::string keeps_uploading_text(std::uint64_t left);
// "Quorvane finished uploading — 12 files uploaded" (", 2 failed" when some did)
std::string finished_uploading_text(const QueueTally& tally);

}  // namespace qv::app
