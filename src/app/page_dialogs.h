#pragma once
// The page's confirmations as the shell shows them. The page asks through `window.confirm`, whose
// only argument is the text; a confirmation of a destructive step carries the label of its
// confirming button after the question, behind a unit separator (U+001F), so that the button names
// the action ("Delete event") instead of a generic OK.
#include <string>
#include <string_view>

namespace qv::app {

inline constexpr char kConfirmLabelMark = '\x1f';

struct PageConfirm {
  std::string text;    // the question, as the page wrote it
  std::string action;  // the confirming button's label; empty: the page named none
};

// Splits at the last separator. A label that is empty, longer than 40 bytes or holds a line break
// is no label: then the whole message is the text. The text never shows a separator.
PageConfirm split_page_confirm(std::string_view message);

}  // namespace qv::app
