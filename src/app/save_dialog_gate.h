#pragma once
// Whether a download that a page of the content view starts may raise the save dialog. After the
// photographer cancelled one, the same page asking again at once is refused without a dialog: a
// page that clicks a download link every few hundred milliseconds would otherwise hold the window
// with one modal save dialog after another. Each refusal renews the quiet spell, so a page that
// keeps clicking is refused until it has been still for that long, or until the photographer takes
// the view elsewhere (a navigation of the application's own). Main thread only.
#include <chrono>
#include <optional>
#include <string>

namespace qv::app {

class SaveDialogGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kQuiet = std::chrono::seconds(5);

  // A download of `page` (the view's address) at `now`: true when the save dialog may ask.
  bool may_ask(const std::string& page, Clock::time_point now);
  // The photographer cancelled the save dialog of a download of `page` at `now`.
  void cancelled(const std::string& page, Clock::time_point now);
  // A file was saved, or the view was sent to another page: nothing is held against it.
  void clear();

 private:
  struct Refusal {
    std::string page;
    Clock::time_point last;
  };
  std::optional<Refusal> refusal_;
};

}  // namespace qv::app
