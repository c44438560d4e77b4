#include "app/background.h"

#include "catalog/db.h"
#include "upload/engine.h"

namespace qv::app {

namespace {

// As the page writes counts: 1,234.
std::string count_text(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

std::string files(std::uint64_t n) { return count_text(n) + (n == 1 ? " file" : " files"); }

}  // namespace

QueueTally tally_queue(AppState& state) {
  QueueTally tally;
  // Queued jobs count only when the engine will claim them.
  const bool claiming = state.uploader && state.uploader->is_signed_in() && !state.uploader->paused();
  for (const auto& job : state.db->snapshot().jobs) {
    if (job.state == catalog::state::kUploading || (claiming && job.state == catalog::state::kPending)) {
      ++tally.left;
    } else if (job.state == catalog::state::kDone) {
      ++tally.uploaded;
    } else if (job.state == catalog::state::kFailed) {
      ++tally.failed;
    }
  }
  return tally;
}

std::string keeps_uploading_text(std::uint64_t left) {
  return "Quorvane keeps uploading in the background — " + files(left) + " left";
}

std::string finished_uploading_text(const QueueTally& tally) {
  std::string text = "Quorvane finished uploading — " + files(tally.uploaded) + " uploaded";
  if (tally.failed > 0) text += ", " + count_text(tally.failed) + " failed";
  return text;
}

}  // namespace qv::app
