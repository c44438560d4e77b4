#pragma once
// Runs a program without a shell and waits for it, keeping the end of what it printed.
#include <string>
#include <vector>

namespace qv::update {

struct ProcessResult {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string output;  // stdout and stderr together, the last 64 KiB
};

// argv[0] is looked up on PATH; stdin is `stdin_fd` when given, else /dev/null. Throws
// AppError::Msg when it cannot start.
ProcessResult run_process(const std::vector<std::string>& argv, int stdin_fd = -1);

}  // namespace qv::update
