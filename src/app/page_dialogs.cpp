/*
 * Cuts a confirmation message into question and button label, checking the label before accepting
 * it.
 */
#include "app/page_dialogs.h"

#include <string>

namespace qv::app {

namespace {

constexpr std::size_t kMaxLabel = 40;

bool plain_label(std::string_view label) {
  return !label.empty() && label.size() <= kMaxLabel &&
         label.find_first_of(std::string_view("\n\r\x1f", 3)) == std::string_view::npos;
}

}  // namespace

PageConfirm split_page_confirm(std::string_view message) {
  const auto at = message.rfind(kConfirmLabelMark);
  const bool labelled = at != std::string_view::npos && plain_label(message.substr(at + 1));
  std::string text(labelled ? message.substr(0, at) : message);
  // Removes marks left by earlier separators or a rejected label: "A\x1fB\x1f" gives the text "AB"
  // and no action.
  std::erase(text, kConfirmLabelMark);
  return {std::move(text), labelled ? std::string(message.substr(at + 1)) : std::string()};
}

}  // namespace qv::app
