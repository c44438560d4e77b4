// The page's confirmations: the label of the confirming button travels after the question.
#include "app/page_dialogs.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

TEST(PageConfirm, TheLabelAfterTheSeparatorNamesTheConfirmingButton) {
  struct Case {
    std::string message, text, action;
  };
  // One more than a label may have: with 41 characters the separator is dropped and the rest stays
  // in the question.
  const std::string long_label(41, 'x');
  // The literals are split after \x1f because a hex escape swallows the hex digits that follow,
  // such as the D and e of Delete. With two separators the last one counts: a, b, Delete gives
  // "ab" and "Delete".
  const Case cases[] = {
      {"Delete “Gala”? This can't be undone.\x1f" "Delete event", "Delete “Gala”? This can't be undone.", "Delete event"},
      {"Delete 2 photos?", "Delete 2 photos?", ""},
      {"a\x1f" "b\x1f" "Delete", "ab", "Delete"},
      {"Delete it?\x1f", "Delete it?", ""},
      {"Delete it?\x1f" + long_label, "Delete it?" + long_label, ""},
      {"Delete it?\x1f" "Delete\nnow", "Delete it?Delete\nnow", ""},
  };
  for (const auto& c : cases) {
    const PageConfirm got = split_page_confirm(c.message);
    EXPECT_EQ(got.text, c.text) << c.message;
    EXPECT_EQ(got.action, c.action) << c.message;
  }
}

}  // namespace
}  // namespace qv::app
