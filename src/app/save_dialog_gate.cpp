/*
 * Remembers at most one cancelled dialog, by page and time.
 */
#include "app/save_dialog_gate.h"

namespace qv::app {

bool SaveDialogGate::may_ask(const std::string& page, Clock::time_point now) {
  if (!refusal_ || refusal_->page != page || now - refusal_->last >= kQuiet) return true;
  // Cancelled at 0 s, a request at 4 s is refused until 9 s.
  refusal_->last = now;
  return false;
}

void SaveDialogGate::cancelled(const std::string& page, Clock::time_point now) { refusal_ = Refusal{page, now}; }

void SaveDialogGate::clear() { refusal_.reset(); }

}  // namespace qv::app
