#include "ingest/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "runtime/log.h"
#include "error/app_error.h"
#include "runtime/files.h"
#include "runtime/threads.h"

namespace qv::ingest {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::uint32_t kDirMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
// Files changed this long before the queue was last drained are still reported after an overflow:
// modification times are coarser than the clock that stamps the drain.
constexpr auto kOverflowSlack = std::chrono::seconds(1);
// A folder looked through on a timer is looked through for at most 1/kScanShare of the time.
constexpr int kScanShare = 50;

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
  const auto id = runtime::identity_of(st);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds(std::max(id.mtime_ns, id.ctime_ns))));
}

// Whether a file system is mounted at `path` (a bind mount included).
bool is_mount_root(const std::string& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return sx.stx_attributes & STATX_ATTR_MOUNT_ROOT;
  struct stat st, up;
  if (::stat(path.c_str(), &st) != 0 || ::stat((path + "/..").c_str(), &up) != 0) return false;
  return st.st_dev != up.st_dev || st.st_ino == up.st_ino;
}

// The id of the mount that shows `path`; 0 where the kernel does not tell.
std::uint64_t mount_id_of(const std::string& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) return 0;
  return sx.stx_mnt_id;
}

// Whether the mount `id` is still in this thread's mount table.
bool mount_listed(std::uint64_t id) {
  std::ifstream table("/proc/thread-self/mountinfo");
  std::uint64_t listed;
  std::string rest;
  while (table >> listed && std::getline(table, rest))
    if (listed == id) return true;
  return false;
}

bool scanned_fs(const std::string& path) {
  struct statfs sf;
  return ::statfs(path.c_str(), &sf) == 0 && !reports_every_change(static_cast<long>(sf.f_type));
}

}  // namespace

bool reports_every_change(long f_type) {
  switch (static_cast<unsigned long>(f_type) & 0xFFFFFFFFul) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case V9FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case 0x01161970ul:  // GFS2
    case 0x7461636Ful:  // OCFS2
    case 0x0BD00BD0ul:  // Lustre
    case 0x20030528ul:  // OrangeFS
    case FUSE_SUPER_MAGIC:  // bindfs, sshfs, rclone, virtiofs, …
    case OVERLAYFS_SUPER_MAGIC:
      return false;
    default:
      return true;
  }
}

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

  std::chrono::milliseconds open_hold;
  std::chrono::milliseconds recheck;
  std::function<std::optional<std::string>(const std::string&)> may_take_up;
  std::chrono::milliseconds scan_every;

  // A watched folder as given. While it is away (deleted, moved, unmounted) it has no descriptor
  // and its path is looked at again at every recheck.
  struct Root {
    std::string path;
    bool is_dir = true;  // what it was when the watch began; it must come back as the same kind
    int wd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t mount_id = 0;  // of the mount that showed it when it was watched
    std::string away;        // why it is not watched; empty while it is
    bool unmounted = false;  // its file system went away under the watch
    bool mount_root = false; // a disk was mounted there when the watch began
    bool scanned = false;    // its file system does not report every change: looked through too
  };

  // Watch descriptors and the folder each stands for, and the roots; the reader thread and
  // watch_recursive both change them.
  mutable std::mutex wd_mu;
  std::unordered_map<int, std::string> wd_path;
  std::vector<Root> roots;

  // What each file looked like when it was last reported or walked past, so that a folder coming
  // back reports what arrived or changed while it was away, and nothing else.
  using Stamp = runtime::FileIdentity;
  std::mutex known_mu;
  std::unordered_map<std::string, Stamp> known;

  // Events waiting to be quiet, and errors waiting to be handed over.
  struct Pending {
    std::vector<FsEventKind> kinds;
    std::uint64_t first_seen = 0;
    SteadyTime last_seen;
    bool writing = false;  // created or written since it was last closed
    SteadyTime not_before{};  // a recall not yet due; events of its own make it due at once
  };
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::unordered_map<std::string, Pending> pending;
  std::uint64_t seq = 0;
  std::vector<std::string> errors;

  // Reader thread only.
  SteadyTime next_recheck = std::chrono::steady_clock::now();
  SteadyTime next_scan = std::chrono::steady_clock::now();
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
    it->second.not_before = {};
    if (writing != Writing::Same) it->second.writing = writing == Writing::Open;
  }

  void recall(const std::string& path, std::chrono::milliseconds after) {
    std::lock_guard lock(mu);
    auto [it, fresh] = pending.try_emplace(path);
    if (fresh) it->second.first_seen = seq++;
    if (std::find(it->second.kinds.begin(), it->second.kinds.end(), FsEventKind::Modify) == it->second.kinds.end())
      it->second.kinds.push_back(FsEventKind::Modify);
    const SteadyTime now = std::chrono::steady_clock::now();
    if (fresh) {
      it->second.last_seen = now;
      it->second.not_before = now + after;
    }
  }

  void add_error(std::string text) {
    std::lock_guard lock(mu);
    errors.push_back(std::move(text));
  }

  static Stamp stamp_of(const struct stat& st) { return runtime::identity_of(st); }

  // Notes the file as it is now (or forgets it when it is no longer a regular file); answers
  // whether it looked like that before.
  bool note_known(const std::string& path, const struct stat* st) {
    std::lock_guard lock(known_mu);
    if (!st || !S_ISREG(st->st_mode)) {
      known.erase(path);
      return false;
    }
    auto [it, fresh] = known.try_emplace(path, stamp_of(*st));
    if (fresh) return false;
    const bool same = it->second == stamp_of(*st);
    it->second = stamp_of(*st);
    return same;
  }

  // Adds a watch for one folder below a root; answers the errno on failure.
  int add_watch(const std::string& dir) {
    const int wd = ::inotify_add_watch(ifd, dir.c_str(), kDirMask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return errno;
    std::lock_guard lock(wd_mu);
    wd_path[wd] = dir;  // a folder watched before (moved inside the tree) keeps its descriptor
    return 0;
  }

  // Watches the root at `path` (links followed), which must be a folder or not as `is_dir` says
  // (none: either); answers the errno on failure. Takes no lock: the look at the path may block
  // for as long as its disk takes to answer.
  int watch_root_path(const std::string& path, std::optional<bool> is_dir, struct stat& st, int& wd,
                      std::uint64_t& mount_id) const {
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (is_dir && *is_dir != S_ISDIR(st.st_mode)) return *is_dir ? ENOTDIR : EISDIR;
    mount_id = mount_id_of(path);
    wd = ::inotify_add_watch(ifd, path.c_str(), kDirMask | IN_UNMOUNT);
    return wd < 0 ? errno : 0;
  }

  // Records the watch of the root `r`. Call with wd_mu held.
  void root_watched(Root& r, int wd, const struct stat& st, std::uint64_t mount_id) {
    wd_path[wd] = r.path;
    r.wd = wd;
    r.dev = st.st_dev;
    r.ino = st.st_ino;
    r.mount_id = mount_id;
    r.away.clear();
    r.unmounted = false;
  }

  // Watches the root `r` (links followed); answers the errno on failure. Call with wd_mu held.
  int add_root_watch(Root& r, bool first) {
    struct stat st;
    int wd = -1;
    std::uint64_t mount_id = 0;
    if (const int err = watch_root_path(r.path, first ? std::nullopt : std::optional(r.is_dir), st, wd, mount_id);
        err != 0)
      return err;
    if (first) r.is_dir = S_ISDIR(st.st_mode);
    root_watched(r, wd, st, mount_id);
    return 0;
  }

  // What a walk of a tree reports of the files it meets.
  enum class Report {
    Nothing,      // a new watch: what is there already is not news
    All,          // a folder created or moved in: everything in it, as created
    ChangedSince, // after an overflow: files changed since then, as modified
    Arrivals,     // a folder back from being away: files new or changed since it was last seen
    Changes,      // a look through a folder no events cover: files new or changed, as created
  };

  // Watches every folder below `dir` (not `dir` itself) and reports what `report` says of the
  // files in them and in `dir`.
  void walk_tree(const std::string& dir, Report report, SteadyTime now,
                 std::chrono::system_clock::time_point changed_since = {}) {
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
          if (const int err = add_watch(full); err != 0)
            add_error("cannot watch " + full + ": " + errno_text(err));
          else
            subdirs.push_back(full);
          if (report == Report::All || report == Report::Arrivals) add_event(full, FsEventKind::Create, now);
        } else if (S_ISREG(st.st_mode)) {
          const bool seen_as_is = note_known(full, &st);
          if (report == Report::All || ((report == Report::Arrivals || report == Report::Changes) && !seen_as_is))
            add_event(std::move(full), FsEventKind::Create, now);
          else if (report == Report::ChangedSince && changed_at(st) >= changed_since)
            add_event(std::move(full), FsEventKind::Modify, now);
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

  // The root's tree is no longer watched: its descriptors go, and its path is looked at again at
  // each recheck. Reader thread only.
  void root_away(std::size_t i, const std::string& why) {
    std::string path;
    {
      std::lock_guard lock(wd_mu);
      Root& r = roots[i];
      if (r.wd < 0) return;
      r.wd = -1;
      r.away = why;
      path = r.path;
    }
    forget_tree(path);
    {
      // The closes of files being written there can no longer come: a writer still at work shows
      // by writing again once the folder is back.
      std::lock_guard lock(mu);
      for (auto& [at, p] : pending)
        if (is_under(at, path)) p.writing = false;
    }
    add_error(path + ": " + why + "; waiting for it to come back");
  }

  // Watches the root again if its path is there, and reports what arrived meanwhile. Reader
  // thread only.
  void take_up(std::size_t i, SteadyTime now) {
    std::string path;
    bool is_dir;
    {
      std::lock_guard lock(wd_mu);
      if (roots[i].wd >= 0) return;
      path = roots[i].path;
      is_dir = roots[i].is_dir;
    }
    // The look at the path is made without wd_mu, which list_watches takes. Only this thread
    // changes the root's watch, so it is still away when the answer comes.
    struct stat st;
    int wd = -1;
    std::uint64_t mount_id = 0;
    const int err = watch_root_path(path, is_dir, st, wd, mount_id);
    {
      std::lock_guard lock(wd_mu);
      Root& r = roots[i];
      if (err != 0) {
        // Not back yet, or back but not to be watched (the reason then says why).
        if (err != ENOENT) r.away = "it cannot be watched: " + errno_text(err);
        return;
      }
      root_watched(r, wd, st, mount_id);
    }
    log::get("ingest")->info("watch: {} is back; watching it again", path);
    if (S_ISREG(st.st_mode) && !note_known(path, &st))
      add_event(path, FsEventKind::Create, now);
    walk_tree(path, Report::Arrivals, now);
  }

  // A cheap look at each root's path: one that went (a parent moved or deleted, a disk gone) or
  // now names another folder is let go; one that is away and there again is taken up.
  void recheck_roots(SteadyTime now) {
    std::size_t n;
    {
      std::lock_guard lock(wd_mu);
      n = roots.size();
    }
    for (std::size_t i = 0; i < n; ++i) {
      std::string path;
      bool watched;
      dev_t dev;
      ino_t ino;
      std::uint64_t mount_id;
      {
        std::lock_guard lock(wd_mu);
        path = roots[i].path;
        watched = roots[i].wd >= 0;
        dev = roots[i].dev;
        ino = roots[i].ino;
        mount_id = roots[i].mount_id;
      }
      struct stat st;
      const bool there = ::stat(path.c_str(), &st) == 0;
      const bool gone = watched && (!there || st.st_dev != dev || st.st_ino != ino);
      // What happened to the folder itself is queued by now and says it better: read it first.
      if (gone) drain();
      // An unmount takes the disk from the path before the kernel queues its events: the mount
      // table says so at once.
      if (gone && mount_id != 0 && !mount_listed(mount_id)) root_away(i, "its disk was unmounted");
      else if (gone && !there) root_away(i, "it is no longer there");
      else if (gone) root_away(i, "another folder took its place");
      if (there && (!watched || gone)) {
        if (held_off(i, path)) continue;
        const bool scanned = scanned_fs(path);  // another disk may be there now
        std::lock_guard lock(wd_mu);
        roots[i].scanned = scanned;
      }
      take_up(i, now);
    }
  }

  // Whether the root, away, is not to be taken up at its path as it is now: the empty folder left
  // where a disk was mounted (it waits for a disk), or a folder another watch covers.
  bool held_off(std::size_t i, const std::string& path) {
    bool mount_root;
    {
      std::lock_guard lock(wd_mu);
      mount_root = roots[i].mount_root;
    }
    if (mount_root && !is_mount_root(path)) return true;
    if (!may_take_up) return false;
    const auto why = may_take_up(path);
    if (!why) return false;
    std::lock_guard lock(wd_mu);
    roots[i].away = *why;
    return true;
  }

  // Looks through the watched roots that change events do not cover. Reader thread only.
  void scan_roots(SteadyTime now) {
    std::vector<std::string> scanned;
    {
      std::lock_guard lock(wd_mu);
      for (const auto& r : roots)
        if (r.wd >= 0 && r.scanned && r.is_dir) scanned.push_back(r.path);
    }
    for (const auto& root : scanned) walk_tree(root, Report::Changes, now);
  }

  void rescan_after_overflow(SteadyTime now) {
    add_error("the file-system event queue overflowed; rescanning the watched folders");
    {
      // The closes may be among the events lost: a writer still at work shows by writing again.
      std::lock_guard lock(mu);
      for (auto& [path, p] : pending) p.writing = false;
    }
    const auto since = drained_at - kOverflowSlack;
    std::vector<std::string> watched;
    {
      std::lock_guard lock(wd_mu);
      for (const auto& r : roots)
        if (r.wd >= 0) watched.push_back(r.path);
    }
    for (const auto& root : watched) {
      struct stat st;
      if (::stat(root.c_str(), &st) == 0 && S_ISREG(st.st_mode) && changed_at(st) >= since)
        add_event(root, FsEventKind::Modify, now);
      walk_tree(root, Report::ChangedSince, now, since);
    }
  }

  void on_event(const inotify_event& ev, SteadyTime now) {
    if (ev.mask & IN_Q_OVERFLOW) {
      rescan_after_overflow(now);
      return;
    }
    std::string dir;
    std::optional<std::size_t> root;
    bool unmounted = false;
    {
      std::lock_guard lock(wd_mu);
      auto it = wd_path.find(ev.wd);
      if (it == wd_path.end()) return;  // a watch already forgotten
      dir = it->second;
      for (std::size_t i = 0; i < roots.size(); ++i)
        if (roots[i].wd == ev.wd) root = i;
      if (root && (ev.mask & IN_UNMOUNT)) roots[*root].unmounted = true;
      if (root) unmounted = roots[*root].unmounted;
      if (ev.mask & IN_IGNORED) wd_path.erase(it);
    }
    if (ev.mask & IN_IGNORED) {
      if (root) root_away(*root, unmounted ? "its disk was unmounted" : "it was deleted");
      return;
    }
    if (root && (ev.mask & IN_MOVE_SELF)) {
      // Moved, it is no longer at the path the photographer chose.
      root_away(*root, "it was moved away");
      return;
    }
    const bool self = ev.len == 0 || ev.name[0] == 0;
    std::string path = self ? dir : join(dir, ev.name);
    const bool is_dir = ev.mask & IN_ISDIR;

    if (ev.mask & IN_CREATE) {
      add_event(path, FsEventKind::Create, now, is_dir ? Writing::Same : Writing::Open);
      if (is_dir) {
        if (const int err = add_watch(path); err != 0) add_error("cannot watch " + path + ": " + errno_text(err));
        walk_tree(path, Report::All, now);
      }
    }
    if (ev.mask & IN_MOVED_TO) {
      add_event(path, FsEventKind::Modify, now, Writing::Closed);  // renamed into place: written already
      if (is_dir) {
        moved_dirs.erase(ev.cookie);
        if (const int err = add_watch(path); err != 0) add_error("cannot watch " + path + ": " + errno_text(err));
        walk_tree(path, Report::All, now);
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
    pollfd fds[2] = {{ifd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      if (overflow_requested.exchange(false)) rescan_after_overflow(std::chrono::steady_clock::now());
      if (const auto now = std::chrono::steady_clock::now(); now >= next_recheck) {
        recheck_roots(now);
        next_recheck = now + recheck;
      }
      if (const auto now = std::chrono::steady_clock::now(); now >= next_scan) {
        scan_roots(now);
        // A large share takes a while to look through (20,000 files on bindfs: about 0.2 s of
        // processor time, ours and the file system's): the looks keep to a fiftieth of the time.
        const auto took = std::chrono::steady_clock::now() - now;
        next_scan = now + std::max<std::chrono::steady_clock::duration>(scan_every, took * kScanShare);
      }
      const int r = ::poll(fds, 2, 100);
      if (r < 0 && errno != EINTR) {
        add_error("watch poll failed: " + errno_text(errno));
        return;
      }
      if (fds[1].revents) return;
      if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
      drain();
    }
  }

  // Reads and handles every event queued so far. Reader thread only.
  void drain() {
    alignas(inotify_event) static thread_local char buf[64 * 1024];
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
          if (quiet >= debounce && (!it->second.writing || quiet >= open_hold) && now >= it->second.not_before) {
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
      // What is handed over is what the handler sees: a folder that goes away and comes back
      // reports it again only if it changed after this.
      for (const auto& ev : batch) {
        struct stat st;
        note_known(ev.paths[0], ::lstat(ev.paths[0].c_str(), &st) == 0 ? &st : nullptr);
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
  core_->recheck = options.recheck;
  core_->may_take_up = std::move(options.may_take_up);
  core_->scan_every = options.scan_every;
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
  const bool mount_root = is_mount_root(path);
  const bool scanned = scanned_fs(path);
  {
    std::lock_guard lock(core_->wd_mu);
    Core::Root root;
    root.path = path;
    root.mount_root = mount_root;
    root.scanned = scanned;
    if (const int err = core_->add_root_watch(root, true); err != 0) throw WatchError(errno_text(err));
    core_->roots.push_back(root);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) core_->note_known(path, &st);
  core_->walk_tree(path, Core::Report::Nothing, std::chrono::steady_clock::now());
}

WatchState Watcher::state() const {
  std::lock_guard lock(core_->wd_mu);
  WatchState st;
  for (const auto& r : core_->roots) {
    if (r.scanned) st.scanned = true;
    if (r.wd < 0 && st.watching) {
      st.watching = false;
      st.reason = r.away;
    }
  }
  return st;
}

Watcher::Recall Watcher::recall() const {
  return [core = std::weak_ptr<Core>(core_)](const std::string& path, std::chrono::milliseconds after) {
    if (auto c = core.lock()) c->recall(path, after);
  };
}

void Watcher::simulate_overflow() { core_->overflow_requested = true; }

}  // namespace qv::ingest
