/*
 * Reads process figures out of /proc for the benchmarks. The stat parser underlies the processor
 * times, the process tree and the start times used to sort processes into roles. The tree walk
 * takes one pass over /proc and then works on that copy, so its result can feed the role split
 * without the walk being repeated.
 */
#include "proc_stats.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace qv::bench {

namespace {
bool is_pid(const std::string& name) { return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos; }
}  // namespace

std::vector<std::string> stat_fields(const fs::path& stat) {
  std::ifstream in(stat);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // The command name may hold spaces and parentheses: the fields start after its last ')'.
  const auto close = all.rfind(')');
  if (close == std::string::npos) return {};
  // Three empty slots make the index equal the field number: after "7 (a b) S 1", "S" lands in [3]
  // and "1" in [4].
  std::vector<std::string> out(3);
  std::istringstream rest(all.substr(close + 2));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

// At 100 ticks a second, "250" gives 2500 ms.
double ticks_ms(const std::string& ticks) { return std::stod(ticks) * 1000.0 / double(::sysconf(_SC_CLK_TCK)); }

double cpu_ms(const fs::path& stat) {
  const auto f = stat_fields(stat);
  return f.size() > 15 ? ticks_ms(f[14]) + ticks_ms(f[15]) : 0;
}

std::vector<ProcCpu> tree_cpu(pid_t root) {
  struct Proc {
    pid_t parent;
    ProcCpu cpu;
  };
  std::map<pid_t, Proc> procs;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (!is_pid(name)) continue;
    const auto f = stat_fields(e.path() / "stat");
    // A process can end between the listing and this read, which leaves too few fields.
    if (f.size() < 16) continue;
    std::ifstream comm(e.path() / "comm");
    std::string program;
    std::getline(comm, program);
    const pid_t pid = std::stoi(name);
    procs[pid] = {std::stoi(f[4]), {pid, program, ticks_ms(f[14]) + ticks_ms(f[15])}};
  }
  std::vector<ProcCpu> out;
  for (const auto& [pid, proc] : procs) {
    // Climbs from each process through its parents until it meets root; reaching pid 1 or a parent
    // not in the map drops it.
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        out.push_back(proc.cpu);
        break;
      }
      auto it = procs.find(p);
      if (it == procs.end()) break;
      p = it->second.parent;
    }
  }
  return out;
}

pid_t newest_process_of(const fs::path& program) {
  // The exe links hold resolved paths, so symlinks in `program` must be resolved too; throws if it
  // does not exist.
  const fs::path want = fs::canonical(program);
  pid_t found = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (!is_pid(name)) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) == want && !ec) found = std::max<pid_t>(found, std::stoi(name));
  }
  return found;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

ByRole by_role(pid_t app, const std::vector<ProcCpu>& processes, const std::function<double(const ProcCpu&)>& figure) {
  const auto started_at = [](pid_t pid) {  // in clock ticks since boot
    const auto f = stat_fields("/proc/" + std::to_string(pid) + "/stat");
    return f.size() > 22 ? std::stoll(f[22]) : 0LL;
  };
  std::vector<std::pair<long long, double>> web;  // start time, figure
  ByRole r;
  // The kernel cuts comm to 15 characters, hence the prefix matches.
  for (const auto& p : processes) {
    const double v = figure(p);
    if (p.pid == app) r.app += v;
    else if (p.program.rfind("WebKitWebProc", 0) == 0) web.emplace_back(started_at(p.pid), v);
    else if (p.program.rfind("WebKitNetwork", 0) == 0) r.network += v;
    else r.app += v;
  }
  // Orders by start time: (500, 30), (900, 20), (950, 5) give page 30 and content 25.
  std::sort(web.begin(), web.end());
  if (!web.empty()) r.page = web[0].second;
  for (std::size_t i = 1; i < web.size(); ++i) r.content += web[i].second;
  return r;
}

}  // namespace qv::bench
