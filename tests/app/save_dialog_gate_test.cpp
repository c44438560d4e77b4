// The content view's save dialogs: a page that asks again right after a cancelled dialog is
// refused without one, for as long as it keeps asking.
#include "app/save_dialog_gate.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using Clock = SaveDialogGate::Clock;

TEST(SaveDialogGate, APageThatAsksAgainRightAfterACancelIsRefusedUntilItIsStill) {
  const Clock::time_point t0{};
  const std::string page = "https://quorvane.test/e/gala", other = "https://quorvane.test/e/brunch";
  struct Step {
    const char* what;
    std::string page;
    Clock::duration at;
    bool asks;
  };
  // A cancel at 0; the page clicks every 300 ms for 15 s, stops, and asks once more 5 s later.
  SaveDialogGate gate;
  EXPECT_TRUE(gate.may_ask(page, t0));
  gate.cancelled(page, t0);
  int refused = 0;
  for (auto at = 300ms; at <= 15s; at += 300ms) refused += gate.may_ask(page, t0 + at) ? 0 : 1;
  EXPECT_EQ(refused, 50) << "every click within the spell, renewed by each, is refused";
  const Step steps[] = {
      {"another page", other, 15s + 100ms, true},
      {"the same page, still within the spell", page, 19s, false},
      {"the same page after it was still for the spell", page, 24s, true},
  };
  for (const auto& s : steps) EXPECT_EQ(gate.may_ask(s.page, t0 + s.at), s.asks) << s.what;

  // Cleared by a save or a navigation of the application's own.
  gate.cancelled(page, t0 + 30s);
  gate.clear();
  EXPECT_TRUE(gate.may_ask(page, t0 + 30s + 300ms));
}

}  // namespace
}  // namespace qv::app
