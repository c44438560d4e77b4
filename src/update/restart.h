#pragma once
// Restarting into the installed program, after an update replaced it on disk. The running process
// starts the installed program and then ends. The single-instance claims (the application's name
// on the session bus and the data folder's lock) are let go only when the old process has ended,
// so the new one, told by its environment which process it replaces, waits for them a bounded
// time instead of finding them taken and handing over to a process that is on its way out.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qv::update {

// Set in the new process's environment to the id of the process it replaces.
inline constexpr const char* kRestartedFromVar = "QUORVANE_RESTARTED_FROM";
// How long a restarted process waits for the one it replaces to let go of its claims.
inline constexpr std::chrono::seconds kHandOverLimit{30};

// Starts `program` (an absolute path to an executable file) with `args` after its own name and
// this process's environment plus kRestartedFromVar; it inherits standard input, output and error
// only, with default signal handling. Does not wait for it. Throws AppError::Msg when it cannot
// be started.
pid_t start_successor(const std::string& program, const std::vector<std::string>& args);

// In a process started by start_successor: the id of the process it replaces, taken out of the
// environment so that its own children do not inherit it; none otherwise. Call before any thread
// is started.
std::optional<pid_t> take_predecessor();

}  // namespace qv::update
