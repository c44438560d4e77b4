#include "ingest/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "runtime/log.h"
#include "error/app_error.h"
#include "runtime/threads.h"

namespace qv::ingest {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::uint32_t kDirMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
// Files changed this long before the queue was last drained are still reported after an overflow:
// modification times are coarser than the clock that stamps the drain.
constexpr auto kOverflowSlack = std::chrono::seconds(1);

std::string errno_text(int err) { return AppError::io_errno(err).detail(); }

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool is_under(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         (dir.back() == '/' || path[dir.size()] == '/'));
}

std::chrono::system_clock::time_point changed_at(const struct stat& st) {
  const auto& t = st.st_mtim.tv_sec > st.st_ctim.tv_sec ||
                          (st.st_mtim.tv_sec == st.st_ctim.tv_sec && st.st_mtim.tv_nsec > st.st_ctim.tv_nsec)
                      ? st.st_mtim
                      : st.st_ctim;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

// ---- lifetime ---------------------------------------------------------------------------------

struct WatcherLifetime::State {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
};

WatcherLifetime::WatcherLifetime() : state_(std::make_shared<State>()) {}

bool WatcherLifetime::wait_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->ended; });
}

void WatcherLifetime::mark_ended() {
  {
    std::lock_guard lock(state_->mu);
    state_->ended = true;
  }
  state_->cv.notify_all();
}

// ---- core -------------------------------------------------------------------------------------

struct Watcher::Core {
  int ifd = -1;
  int stop_fd = -1;
  std::chrono::milliseconds debounce;
  std::chrono::milliseconds tick;
  BatchHandler handler;

  // Watch descriptors and the folder each stands for; the reader thread and watch_recursive both
  // add to it.
  std::mutex wd_mu;
  std::unordered_map<int, std::string> wd_path;
  std::vector<std::pair<int, std::string>> roots;

  std::chrono::milliseconds open_hold;

  // Events waiting to be quiet, and errors waiting to be handed over.
  struct Pending {
    std::vector<FsEventKind> kinds;
    std::uint64_t first_seen = 0;
    SteadyTime last_seen;
    bool writing = false;  // created or written since it was last closed
  };
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::unordered_map<std::string, Pending> pending;
  std::uint64_t seq = 0;
  std::vector<std::string> errors;

  // Reader thread only.
  std::chrono::system_clock::time_point drained_at = std::chrono::system_clock::now();
  std::unordered_map<std::uint32_t, std::string> moved_dirs;  // cookie -> old path, this read
  std::atomic<bool> overflow_requested{false};

  enum class Writing { Same, Open, Closed };

  void add_event(std::string path, FsEventKind kind, SteadyTime now, Writing writing = Writing::Same) {
    std::lock_guard lock(mu);
    auto [it, fresh] = pending.try_emplace(std::move(path));
    if (fresh) it->second.first_seen = seq++;
    if (std::find(it->second.kinds.begin(), it->second.kinds.end(), kind) == it->second.kinds.end())
      it->second.kinds.push_back(kind);
    it->second.last_seen = now;
    if (writing != Writing::Same) it->second.writing = writing == Writing::Open;
  }

  void add_error(std::string text) {
    std::lock_guard lock(mu);
    errors.push_back(std::move(text));
  }

  // Adds a watch for one folder; answers the errno on failure.
  int add_watch(const std::string& dir, bool root) {
    const std::uint32_t mask = kDirMask | (root ? 0u : static_cast<std::uint32_t>(IN_ONLYDIR | IN_DONT_FOLLOW));
    const int wd = ::inotify_add_watch(ifd, dir.c_str(), mask);
    if (wd < 0) return errno;
    std::lock_guard lock(wd_mu);
    wd_path[wd] = dir;  // a folder watched before (moved inside the tree) keeps its descriptor
    if (root) roots.emplace_back(wd, dir);
    return 0;
  }

  // Watches every folder below `dir` (not `dir` itself). With `report` set, what the folders hold
  // is reported as created; with `changed_since`, only files changed since then are reported, as
  // modified.
  void walk_tree(const std::string& dir, bool report,
                 std::optional<std::chrono::system_clock::time_point> changed_since, SteadyTime now) {
    std::vector<std::string> todo{dir};
    while (!todo.empty()) {
      const std::string current = std::move(todo.back());
      todo.pop_back();
      DIR* d = ::opendir(current.c_str());
      if (!d) continue;  // gone or unreadable: nothing below it to watch
      std::vector<std::string> subdirs;
      while (dirent* e = ::readdir(d)) {
        const char* nm = e->d_name;
        if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
        std::string full = join(current, nm);
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          if (const int err = add_watch(full, false); err != 0)
            add_error("cannot watch " + full + ": " + errno_text(err));
          else
            subdirs.push_back(full);
          if (report && !changed_since) add_event(full, FsEventKind::Create, now);
        } else if (report && S_ISREG(st.st_mode)) {
          if (!changed_since) add_event(std::move(full), FsEventKind::Create, now);
          else if (changed_at(st) >= *changed_since) add_event(std::move(full), FsEventKind::Modify, now);
        }
      }
      ::closedir(d);
      // Depth first, in listing order.
      for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) todo.push_back(std::move(*it));
    }
  }

  void forget_tree(const std::string& dir) {
    std::lock_guard lock(wd_mu);
    for (auto it = wd_path.begin(); it != wd_path.end();) {
      if (is_under(it->second, dir)) {
        ::inotify_rm_watch(ifd, it->first);
        it = wd_path.erase(it);
      } else {
        ++it;
      }
    }
  }

  void rescan_after_overflow(SteadyTime now) {
    add_error("the file-system event queue overflowed; rescanning the watched folders");
    {
      // The closes may be among the events lost: a writer still at work shows by writing again.
      std::lock_guard lock(mu);
      for (auto& [path, p] : pending) p.writing = false;
    }
    const auto since = drained_at - kOverflowSlack;
    std::vector<std::pair<int, std::string>> rs;
    {
      std::lock_guard lock(wd_mu);
      rs = roots;
    }
    for (const auto& [wd, root] : rs) {
      struct stat st;
      if (::stat(root.c_str(), &st) == 0 && S_ISREG(st.st_mode) && changed_at(st) >= since)
        add_event(root, FsEventKind::Modify, now);
      walk_tree(root, true, since, now);
    }
  }

  void on_event(const inotify_event& ev, SteadyTime now) {
    if (ev.mask & IN_Q_OVERFLOW) {
      rescan_after_overflow(now);
      return;
    }
    std::string dir;
    bool is_root = false;
    {
      std::lock_guard lock(wd_mu);
      auto it = wd_path.find(ev.wd);
      if (it == wd_path.end()) return;  // a watch already forgotten
      dir = it->second;
      for (const auto& r : roots) is_root |= r.first == ev.wd;
      if (ev.mask & IN_IGNORED) wd_path.erase(it);
    }
    if (ev.mask & IN_IGNORED) {
      if (is_root) add_error(dir + ": the watched folder is gone");
      return;
    }
    const bool self = ev.len == 0 || ev.name[0] == 0;
    std::string path = self ? dir : join(dir, ev.name);
    const bool is_dir = ev.mask & IN_ISDIR;

    if (ev.mask & IN_CREATE) {
      add_event(path, FsEventKind::Create, now, is_dir ? Writing::Same : Writing::Open);
      if (is_dir) {
        if (const int err = add_watch(path, false); err != 0) add_error("cannot watch " + path + ": " + errno_text(err));
        walk_tree(path, true, std::nullopt, now);
      }
    }
    if (ev.mask & IN_MOVED_TO) {
      add_event(path, FsEventKind::Modify, now, Writing::Closed);  // renamed into place: written already
      if (is_dir) {
        moved_dirs.erase(ev.cookie);
        if (const int err = add_watch(path, false); err != 0) add_error("cannot watch " + path + ": " + errno_text(err));
        walk_tree(path, true, std::nullopt, now);
      }
    }
    if (ev.mask & IN_MOVED_FROM) {
      add_event(path, FsEventKind::Remove, now, Writing::Closed);
      if (is_dir) moved_dirs[ev.cookie] = path;
    }
    if (ev.mask & IN_MODIFY) add_event(path, FsEventKind::Modify, now, Writing::Open);
    if (ev.mask & IN_CLOSE_WRITE) add_event(path, FsEventKind::Modify, now, Writing::Closed);
    if (ev.mask & IN_ATTRIB) add_event(path, FsEventKind::Modify, now);
    if (ev.mask & (IN_DELETE | IN_DELETE_SELF)) add_event(path, FsEventKind::Remove, now, Writing::Closed);
    if (ev.mask & IN_MOVE_SELF) add_event(path, FsEventKind::Other, now);
  }

  void read_loop() {
    alignas(inotify_event) static thread_local char buf[64 * 1024];
    pollfd fds[2] = {{ifd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      if (overflow_requested.exchange(false)) rescan_after_overflow(std::chrono::steady_clock::now());
      const int r = ::poll(fds, 2, 100);
      if (r < 0 && errno != EINTR) {
        add_error("watch poll failed: " + errno_text(errno));
        return;
      }
      if (fds[1].revents) return;
      if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
      for (;;) {
        const ssize_t n = ::read(ifd, buf, sizeof buf);
        if (n < 0) {
          if (errno == EAGAIN) {
            drained_at = std::chrono::system_clock::now();
          } else if (errno != EINTR) {
            add_error("watch read failed: " + errno_text(errno));
          }
          break;
        }
        const SteadyTime now = std::chrono::steady_clock::now();
        for (ssize_t pos = 0; pos < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + pos);
          pos += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          on_event(*ev, now);
        }
        // A folder moved away from the tree (no matching arrival in this read) is no longer ours.
        for (const auto& [cookie, old] : moved_dirs) forget_tree(old);
        moved_dirs.clear();
      }
    }
  }

  // Hands the quiet events and the errors to the handler every tick until stopped.
  void debounce_loop() {
    for (;;) {
      std::vector<std::string> errs;
      std::vector<FsEvent> batch;
      {
        std::unique_lock lock(mu);
        cv.wait_for(lock, tick, [&] { return stopping; });
        if (stopping) return;
        errs.swap(errors);
        const SteadyTime now = std::chrono::steady_clock::now();
        std::vector<std::pair<std::uint64_t, std::unordered_map<std::string, Pending>::node_type>> due;
        for (auto it = pending.begin(); it != pending.end();) {
          const auto quiet = now - it->second.last_seen;
          if (quiet >= debounce && (!it->second.writing || quiet >= open_hold)) {
            auto next = std::next(it);
            const std::uint64_t first = it->second.first_seen;
            due.emplace_back(first, pending.extract(it));
            it = next;
          } else {
            ++it;
          }
        }
        std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [first, node] : due)
          for (FsEventKind k : node.mapped().kinds) batch.push_back(FsEvent{k, {node.key()}});
      }
      try {
        if (!errs.empty()) handler(WatchBatch(std::move(errs)));
        if (!batch.empty()) handler(WatchBatch(std::move(batch)));
      } catch (const std::exception& e) {
        log::get("ingest")->error("watch handler failed: {}", e.what());
      }
    }
  }
};

// ---- watcher ----------------------------------------------------------------------------------

Watcher::Watcher(std::chrono::milliseconds debounce, std::optional<std::chrono::milliseconds> tick,
                 BatchHandler handler, WatcherOptions options)
    : core_(std::make_shared<Core>()) {
  core_->debounce = debounce;
  core_->open_hold = options.open_hold;
  core_->tick = tick.value_or(std::max(debounce / 4, std::chrono::milliseconds(1)));
  core_->handler = std::move(handler);
  core_->ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (core_->ifd < 0) throw WatchError(errno_text(errno));
  core_->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (core_->stop_fd < 0) {
    const int err = errno;
    ::close(core_->ifd);
    throw WatchError(errno_text(err));
  }
  try {
    reader_ = runtime::start_thread("qv-watch-read", [core = core_] { core->read_loop(); });
    runtime::start_thread("qv-watch-batch", [core = core_, life = lifetime_]() mutable {
      core->debounce_loop();
      core.reset();
      life.mark_ended();
    }).detach();
  } catch (const AppError& e) {
    // The system has no thread to spare: no watch, and nothing of it left running.
    stop_reader();
    throw WatchError(e.detail());
  }
}

void Watcher::stop_reader() {
  {
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
  }
  core_->cv.notify_all();
  const std::uint64_t one = 1;
  (void)!::write(core_->stop_fd, &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  // The reader is gone, so no one else touches the descriptors; the detached handler thread never
  // does.
  ::close(core_->ifd);
  ::close(core_->stop_fd);
  core_->ifd = core_->stop_fd = -1;
}

Watcher::~Watcher() { stop_reader(); }

void Watcher::watch_recursive(const std::string& path) {
  if (const int err = core_->add_watch(path, true); err != 0) throw WatchError(errno_text(err));
  core_->walk_tree(path, false, std::nullopt, std::chrono::steady_clock::now());
}

void Watcher::simulate_overflow() { core_->overflow_requested = true; }

}  // namespace qv::ingest
