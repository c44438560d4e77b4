#pragma once
// What the process still has to do once its window is closed: the uploads the engine is running,
// the queued ones it will run (while signed in and not paused), and the folders it watches. While
// there are any, closing the window hides it and the process keeps on; the texts are those of its
// notifications.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/app_state.h"

namespace qv::app {

// Why queued jobs do not move.
enum class QueueHold { None, SignedOut, Paused };

struct QueueTally {
  std::uint64_t left = 0;      // neither done nor failed: uploading, queued or paused
  std::uint64_t moving = 0;    // of those, the ones the process sends on: running, or claimed while it can
  std::uint64_t uploaded = 0;  // "done" among the jobs that were not finished when `finished_before` was taken
  std::uint64_t failed = 0;
  QueueHold hold = QueueHold::None;  // why the others wait
  bool halted = false;               // the engine stopped for a full data disk: it goes on once there is room
};

using JobIds = std::unordered_set<std::string>;

// The jobs done or failed now: a tally given them counts only what finishes afterwards.
JobIds finished_jobs(AppState& state);

// Read from the catalog and the engine's flags. Throws AppError::Db when the catalog cannot be read.
QueueTally tally_queue(AppState& state, const JobIds& finished_before = {});

// The names of the watched folders (the last part of each path as the page gave it), in path order.
std::vector<std::string> watched_folders(AppState& state);

// "Quorvane keeps uploading in the background — 12 files left"
std::string keeps_uploading_text(std::uint64_t left);
// "Quorvane keeps watching Shoot in the background", or with uploads moving "Quorvane keeps
// uploading and watching Shoot in the background — 12 files left"; several folders are counted.
std::string keeps_watching_text(const std::vector<std::string>& folders, std::uint64_t moving);
// "Quorvane finished uploading — 12 files uploaded" (", 2 failed" when some did)
std::string finished_uploading_text(const QueueTally& tally);
// With jobs left that cannot move: "Quorvane stopped uploading — 200 files wait for you to sign in"
// (or "… are paused").
std::string stopped_uploading_text(const QueueTally& tally);
// "Quorvane stopped watching Shoot" (a quit ends every watch).
std::string stopped_watching_text(const std::vector<std::string>& folders);

}  // namespace qv::app
