/*
 * Sums up the upload queue and the watched folders, and words the result as notification
 * sentences. A caller can take finished_jobs() as a baseline and later pass it to tally_queue(),
 * which combines a catalog snapshot with the engine's flags into a QueueTally. The text functions
 * only format what they are given and read no shared state.
 */
#include "app/background.h"

#include <filesystem>

#include "catalog/db.h"
#include "upload/engine.h"

namespace qv::app {

namespace {

// As the page writes counts: 1,234.
std::string count_text(std::uint64_t n) {
  // Commas go in from the right so that earlier positions stay valid: 1234567 becomes 1234,567 and
  // then 1,234,567. The index is signed because a short number starts at zero or below, which must
  // end the loop at once.
  std::string digits = std::to_string(n);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string files(std::uint64_t n) { return count_text(n) + (n == 1 ? " file" : " files"); }

std::string folders_text(const std::vector<std::string>& folders) {
  return folders.size() == 1 ? folders.front() : count_text(folders.size()) + " folders";
}

}  // namespace

JobIds finished_jobs(AppState& state) {
  JobIds ids;
  for (const auto& job : state.db->snapshot().jobs)
    if (job.state == catalog::state::kDone || job.state == catalog::state::kFailed) ids.insert(job.id);
  return ids;
}

QueueTally tally_queue(AppState& state, const JobIds& finished_before) {
  QueueTally tally;
  // Without an engine the queue counts as signed out. Being signed out also wins over being
  // paused, so only the first obstacle is reported.
  const bool signed_in = state.uploader && state.uploader->is_signed_in();
  const bool paused = state.uploader && state.uploader->paused();
  tally.halted = state.uploader && state.uploader->halted();
  tally.hold = !signed_in ? QueueHold::SignedOut : paused ? QueueHold::Paused : QueueHold::None;
  // Signed out with 2 jobs uploading and 3 pending gives left 5, moving 2 and hold SignedOut.
  for (const auto& job : state.db->snapshot().jobs) {
    const bool uploading = job.state == catalog::state::kUploading;
    if (uploading || job.state == catalog::state::kPending || job.state == catalog::state::kPaused) {
      // Unfinished jobs are counted before the baseline is consulted, so a job that had failed and
      // is queued again still counts as left.
      ++tally.left;
      // Queued jobs move only when the engine will claim them.
      if (uploading || (tally.hold == QueueHold::None && job.state == catalog::state::kPending)) ++tally.moving;
    } else if (finished_before.contains(job.id)) {
      continue;
    } else if (job.state == catalog::state::kDone) {
      ++tally.uploaded;
    } else if (job.state == catalog::state::kFailed) {
      ++tally.failed;
    }
  }
  // With nothing waiting there is nothing to explain, even if the engine is paused.
  if (tally.left == tally.moving) tally.hold = QueueHold::None;
  return tally;
}

std::vector<std::string> watched_folders(AppState& state) {
  std::vector<std::string> names;
  for (const auto& watch : state.watches.list()) {
    std::filesystem::path path(watch.path);
    // A trailing slash leaves no file name: "/a/Shoot/" is first cut to "/a/Shoot" and gives
    // "Shoot". The root has no name at all and is shown as its path.
    if (!path.has_filename()) path = path.parent_path();
    const std::string name = path.filename().string();
    names.push_back(name.empty() ? watch.path : name);
  }
  return names;
}

std::string keeps_uploading_text(std::uint64_t left) {
  return "Quorvane keeps uploading in the background — " + files(left) + " left";
}

std::string keeps_watching_text(const std::vector<std::string>& folders, std::uint64_t moving) {
  if (moving == 0) return "Quorvane keeps watching " + folders_text(folders) + " in the background";
  return "Quorvane keeps uploading and watching " + folders_text(folders) + " in the background — " + files(moving) +
         " left";
}

std::string finished_uploading_text(const QueueTally& tally) {
  std::string text = "Quorvane finished uploading — " + files(tally.uploaded) + " uploaded";
  if (tally.failed > 0) text += ", " + count_text(tally.failed) + " failed";
  return text;
}

std::string stopped_uploading_text(const QueueTally& tally) {
  // Cannot wrap below zero, since tally_queue() raises moving only together with left.
  const std::uint64_t waiting = tally.left - tally.moving;
  const bool one = waiting == 1;
  std::string why;
  switch (tally.hold) {
    case QueueHold::SignedOut:
      why = one ? " waits for you to sign in" : " wait for you to sign in";
      break;
    case QueueHold::Paused:
      why = one ? " is paused" : " are paused";
      break;
    // Reached when jobs are paused one by one while the engine itself is signed in and running.
    case QueueHold::None:
      why = " left";
      break;
  }
  return "Quorvane stopped uploading — " + files(waiting) + why;
}

std::string stopped_watching_text(const std::vector<std::string>& folders) {
  return "Quorvane stopped watching " + folders_text(folders);
}

}  // namespace qv::app
