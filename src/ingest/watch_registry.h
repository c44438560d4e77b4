#pragma once
// The watched folders of this run, by canonical path. No two may overlap: a folder is refused
// when it is watched already, lies inside a watched one, or holds one.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/records.h"

namespace qv::ingest {

struct WatchEntry;

// A folder as its file system knows it, whatever path names it: a link, a bind mount of it or of
// a folder above it. Two paths of one folder share its device and inode; a bind mount of a
// subfolder shows where it lies only through the mount table.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::pair<dev_t, ino_t>> holders;  // the folders above it on its path, up to "/"
  std::string fs;       // its file system's "major:minor" in the mount table; empty when unknown
  std::string fs_path;  // where it lies on that file system
  bool operator==(const FolderId&) const = default;
};

// The folder at `path` (links followed); none when it cannot be read.
std::optional<FolderId> folder_id(const std::string& path);

enum class Overlap { None, Same, Inside, Holds };
// How folder `a` stands to folder `b`.
Overlap overlap(const FolderId& a, const FolderId& b);

class WatchRegistry {
 public:
  using Entries = std::map<std::string, std::shared_ptr<WatchEntry>>;

  WatchRegistry() = default;
  WatchRegistry(const WatchRegistry&) = delete;
  WatchRegistry& operator=(const WatchRegistry&) = delete;
  // The watches stop while the registry is still there for their watchers to ask.
  ~WatchRegistry();

  // Throws AppError::Msg with the overlap's text when `canonical` (the folder `id`, when known)
  // overlaps a watched folder, by path or as the same folder seen through a link or a bind mount.
  void check_free(const std::string& canonical, const std::optional<FolderId>& id = std::nullopt) const;
  // Checks again and adds: an overlapping start may have won the race since check_free, and the
  // watch in place is kept rather than stacked or silently replaced.
  void add(const std::string& canonical, std::shared_ptr<WatchEntry> entry,
           const std::optional<FolderId>& id = std::nullopt);
  // A watch whose folder was away is about to watch whatever its path names now: none when it
  // may (and that folder becomes the one it covers), else why not, when another watch covers
  // that folder, lies inside it or holds it.
  std::optional<std::string> claim(const std::string& canonical, const std::string& path);
  std::vector<types::WatchDto> list() const;
  // The entries taken out, for the caller to drop outside the lock (a watcher stops as it goes).
  std::shared_ptr<WatchEntry> remove(const std::string& canonical);
  Entries take_all();

 private:
  mutable std::mutex mu_;
  Entries entries_;
  std::map<std::string, std::optional<FolderId>> ids_;  // what each watch covers now, by key
};

// Whether a equals b or one lies inside the other, compared by path components (so "/x/F2" is not
// inside "/x/F", and a trailing separator makes no difference).
bool path_overlaps(std::string_view a, std::string_view b);

}  // namespace qv::ingest
