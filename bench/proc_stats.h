#pragma once
// What the window benchmarks read of /proc: a process's stat fields, processor times, the
// processes below one, and the newest process running a program.
#include <sys/types.h>

#include <filesystem>
#include <functional>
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

// The one-minute load average, printed beside figures taken on a busy machine.
double load_average();

// A figure of the application's processes summed per role: the application (and helpers of its
// own), the page's web process, the content view's, the network process. The page's web process
// is told from the content view's by its start: it comes first.
struct ByRole {
  double app = 0, page = 0, content = 0, network = 0;
  double total() const { return app + page + content + network; }
};
ByRole by_role(pid_t app, const std::vector<ProcCpu>& processes, const std::function<double(const ProcCpu&)>& figure);

}  // namespace qv::bench
