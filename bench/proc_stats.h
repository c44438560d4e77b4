#pragma once
// What the window benchmarks read of /proc: a process's stat fields, processor times, the
// processes below one, and the newest process running a program.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv::bench {

// Fields of a /proc stat file after the command name, numbered as in proc(5) (3 = state); empty
// when the file cannot be read.
std::vector<std::string> stat_fields(const std::filesystem::path& stat);

// Clock ticks as /proc counts them, in milliseconds.
double ticks_ms(const std::string& ticks);

// Processor time (user and system) of a process or one of its threads, in milliseconds.
double cpu_ms(const std::filesystem::path& stat);

// `root` and every process below it, each with its program name and processor time so far.
struct ProcCpu {
  pid_t pid;
  std::string program;
  double cpu_ms;
};
std::vector<ProcCpu> tree_cpu(pid_t root);

// The newest process whose executable is `program`; 0 when none runs.
pid_t newest_process_of(const std::filesystem::path& program);

}  // namespace qv::bench
