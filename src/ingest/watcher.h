#pragma once
// A debounced, recursive file-system watcher over inotify.
//
// It watches a folder and every folder below it: folders created or moved in later get watches of
// their own, and what they already hold when the watch is added is reported as created, so files
// copied into a fresh folder are not missed. When the kernel's event queue overflows, the tree is
// walked again and every file changed since the queue was last drained is reported as modified.
// Links inside the tree are not followed.
//
// A watched folder that goes away from its path (deleted, moved, its disk unmounted, or its path
// now naming another folder) is waited for: its path is looked at every recheck, and once it is
// there again (a folder that was a mount point only once something is mounted there again, not
// the empty folder a pulled card leaves) it is watched anew and what it holds that was not seen as it is now is reported as
// created. Meanwhile state() says why it is not watched, and the handler gets it as an error.
//
// Events are held per path until that path has been quiet for the debounce time and, when it was
// created or written, closed after writing (a writer that pauses between pieces is not done); a
// file that stays open and quiet for the options' open hold is let go all the same (a writer that
// never closes, a file made by a hard link). Every tick (a quarter of the debounce time unless
// given) the quiet ones are handed to the handler as one batch, in the order their paths were
// first seen, and the watcher's own errors in a separate call. The handler runs on the watcher's
// own thread, one batch at a time; events arriving meanwhile wait for a later batch. Destroying
// the watcher stops the event stream at once and does not wait for a batch in progress: that one
// runs to its end, and then the thread ends.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace qv::ingest {

enum class FsEventKind { Create, Modify, Remove, Other };

struct FsEvent {
  FsEventKind kind;
  std::vector<std::string> paths;  // raw bytes, as the file system names them
  bool operator==(const FsEvent&) const = default;
};

// Either the quiet events of one tick or the watcher's errors since the last tick.
using WatchBatch = std::variant<std::vector<FsEvent>, std::vector<std::string>>;
using BatchHandler = std::function<void(const WatchBatch&)>;

// Lets a test (or a caller) learn when the handler thread has ended after the watcher was dropped.
class WatcherLifetime {
 public:
  WatcherLifetime();
  bool wait_ended(std::chrono::milliseconds timeout);

 private:
  struct State;
  void mark_ended();
  std::shared_ptr<State> state_;
  friend class Watcher;
};

struct WatcherOptions {
  std::chrono::milliseconds open_hold{60000};
  // How often the watched paths are looked at (one stat each): for a folder that is away, whether
  // it is back; for one watched, whether it is still the one at its path.
  std::chrono::milliseconds recheck{1000};
  // Asked before a folder that was away is watched again at its path, which may now lead to
  // another folder: none when it may be, else why not (it stays away, with that reason).
  std::function<std::optional<std::string>(const std::string& path)> may_take_up;
  // How often a watched folder on a file system that does not report changes made elsewhere
  // (a network share, a FUSE or overlay mount) is looked through for files new or changed: a new
  // photo is seen within seconds, as on a local disk, where a look at a few thousand files costs
  // a few milliseconds. A look that takes longer spaces the next ones out to fifty times its
  // length (20,000 files on bindfs: about 10 s), so looking costs at most about 2 % of a core.
  std::chrono::milliseconds scan_every{5000};
};

// Whether inotify on a file system of this type (statfs's f_type) sees every change: a network
// share changed from another machine, or the folder beneath a FUSE or overlay mount written
// directly, gives no events, so such a folder is also looked through on a timer.
bool reports_every_change(long f_type);

// Whether every watched folder is watched, and when one is away, why; and whether change events
// alone watch them or the folders are also looked through on a timer.
struct WatchState {
  bool watching = true;
  std::string reason;  // "it was deleted", "it was moved away", …; empty while watching
  bool scanned = false;
  bool operator==(const WatchState&) const = default;
};

class Watcher {
 public:
  // Starts the watcher's threads. Throws WatchError when the inotify instance cannot be made.
  Watcher(std::chrono::milliseconds debounce, std::optional<std::chrono::milliseconds> tick,
          BatchHandler handler, WatcherOptions options = {});
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches `path` (links followed) and every folder below it. Throws WatchError when `path`
  // itself cannot be watched; folders below that cannot be are reported as errors.
  void watch_recursive(const std::string& path);

  WatcherLifetime lifetime() const { return lifetime_; }

  // Hands `path` to the handler again, as modified, once `after` has passed (sooner when events of
  // its own come): for a file to be looked at again when nothing else would report it. Safe to
  // call from the handler, and after the watcher is gone (it does nothing then).
  using Recall = std::function<void(const std::string& path, std::chrono::milliseconds after)>;
  Recall recall() const;

  WatchState state() const;

  // Acts as if the kernel had dropped events (tests: the real overflow needs tens of thousands of
  // unread events).
  void simulate_overflow();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  WatcherLifetime lifetime_;
  std::thread reader_;
  // Ends the reader and closes the descriptors; the handler thread ends on its own.
  void stop_reader();
};

// What the watcher throws; what() is the system's text, e.g. "No such file or directory (os error 2)".
class WatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qv::ingest
