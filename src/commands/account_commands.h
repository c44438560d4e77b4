#pragma once
// The account commands: the account and dashboard readings. All are asynchronous.
#include <initializer_list>
#include <optional>
#include <string>

namespace qv::app { class Dispatcher; }

namespace qv::commands {

void register_account_commands(app::Dispatcher& dispatcher);

// The first candidate that is not blank once trimmed, trimmed.
std::optional<std::string> first_nonempty(std::initializer_list<std::optional<std::string>> candidates);
// The first character in its full upper case (a leading ß becomes SS), the rest unchanged.
std::string capitalize(const std::string& text);

}  // namespace qv::commands
