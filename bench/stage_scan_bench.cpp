// `stage_paths` against `find DIR -type f -printf '%p %s\n'` over the same tree: 100,000 small
// files (three in four importable) in nested folders under a temporary folder. The command runs
// through the dispatcher as the page calls it, timed from the invocation to the bridge message in
// hand (the walk, the sizes and the JSON answer). Each round runs, back to back: find, the
// command's first call in a fresh process of this program, and the command again in this
// process (warm). Prints min / median / max of each and of each round's own ratios; target:
// ratio <= 1.0, the first call included. The plain `find -type f` (no sizes) is shown beside it.
//
// usage: qv_bench_stage_scan [FILES] [ROUNDS]
//        qv_bench_stage_scan --once DIR   (one call in this fresh process; prints its ms)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/dispatcher.h"
#include "commands/ingest_commands.h"
#include "runtime/text_buffers.h"
#include "runtime/thread_pool.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void make_tree(const fs::path& root, int files) {
  const char* exts[] = {"JPG", "jpg", "CR3", "nef", "MOV", "mp4", "xmp", "THM"};
  int made = 0;
  for (int card = 0; made < files; ++card) {
    for (int folder = 0; folder < 10 && made < files; ++folder) {
      const fs::path dir = root / ("card" + std::to_string(card)) / "DCIM" / (std::to_string(100 + folder) + "CANON");
      fs::create_directories(dir);
      for (int i = 0; i < 1000 && made < files; ++i, ++made) {
        const std::string name = "IMG_" + std::to_string(i) + "." + exts[i % 8];
        const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
          (void)!::write(fd, "data", 4);
          ::close(fd);
        }
      }
    }
  }
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Runs a program with its output to /dev/null (or to `out_fd`); answers its wall time.
double run(const std::vector<std::string>& argv, int out_fd = -1) {
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = out_fd >= 0 ? out_fd : ::open("/dev/null", O_WRONLY);
    ::dup2(fd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ms_since(t0);
}

struct Command {
  std::shared_ptr<qv::app::AppState> state = std::make_shared<qv::app::AppState>();
  std::unique_ptr<qv::app::Dispatcher> dispatcher;
  Command() {
    state->pool = std::make_shared<qv::runtime::ThreadPool>(8, 256);
    dispatcher = std::make_unique<qv::app::Dispatcher>(state);
    qv::commands::register_ingest_commands(*dispatcher);
  }
  // One stage_paths call; answers its milliseconds and the message's size.
  double call(const fs::path& root, std::size_t& size) {
    const std::string args = qv::app::to_text(qv::Json{{"paths", {root.string()}}});
    std::promise<std::string> done;
    const auto t0 = Clock::now();
    dispatcher->invoke_or_reject("stage_paths", args, qv::app::bridge_framing(),
                                 [&](bool, std::string message) { done.set_value(std::move(message)); });
    std::string message = done.get_future().get();
    const double ms = ms_since(t0);
    size = message.size();
    qv::runtime::give_back_text_buffer(std::move(message));  // as the shell does once WebKit has it
    return ms;
  }
};

// The first call in a fresh process of this program.
double fresh_call(const char* self, const fs::path& root) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  run({self, "--once", root.string()}, pipefd[1]);
  ::close(pipefd[1]);
  char buf[64] = {};
  const ssize_t n = ::read(pipefd[0], buf, sizeof buf - 1);
  ::close(pipefd[0]);
  return n > 0 ? std::atof(buf) : -1;
}

struct Figures {
  std::vector<double> v;
  void print(const char* what, const char* unit = "ms") {
    std::sort(v.begin(), v.end());
    std::printf("  %-40s min %7.2f  median %7.2f  max %7.2f %s\n", what, v.front(), v[v.size() / 2], v.back(), unit);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--once") {
    Command c;
    std::size_t size = 0;
    const double ms = c.call(argv[2], size);
    std::printf("%.3f\n", ms);
    return 0;
  }
  const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  char tmpl[] = "/tmp/qv-stage-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl;
  std::printf("making %d files under %s ...\n", files, root.c_str());
  make_tree(root, files);

  Command command;
  Figures find_sizes, find_plain, first, warm, first_ratio, warm_ratio;
  std::size_t size = 0;
  for (int r = 0; r < rounds + 1; ++r) {  // the first round warms the caches and is not counted
    const double f = run({"find", root.string(), "-type", "f", "-printf", "%p %s\n"});
    const double fresh = fresh_call(argv[0], root);
    const double in_process = command.call(root, size);
    const double plain = run({"find", root.string(), "-type", "f"});
    if (r == 0) continue;
    find_sizes.v.push_back(f);
    find_plain.v.push_back(plain);
    first.v.push_back(fresh);
    warm.v.push_back(in_process);
    // Each round's own ratios: they ran back to back under the same load.
    first_ratio.v.push_back(fresh / f);
    warm_ratio.v.push_back(in_process / f);
  }
  std::printf("%d files, answer %.1f MB, %d rounds\n", files, static_cast<double>(size) / 1e6, rounds);
  find_sizes.print("find -type f -printf '%p %s\\n'");
  find_plain.print("find -type f");
  first.print("stage_paths, first call in a process");
  warm.print("stage_paths, warm");
  first_ratio.print("ratio first call / find -printf", "");
  warm_ratio.print("ratio warm / find -printf", "");
  fs::remove_all(root);
  return 0;
}
