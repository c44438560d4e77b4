#pragma once
// The watched folders of this run, by canonical path. No two may overlap: a folder is refused
// when it is watched already, lies inside a watched one, or holds one.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "types/records.h"

namespace qv::ingest {

struct WatchEntry;

class WatchRegistry {
 public:
  using Entries = std::map<std::string, std::shared_ptr<WatchEntry>>;

  // Throws AppError::Msg with the overlap's text when `canonical` overlaps a watched folder.
  void check_free(const std::string& canonical) const;
  // Checks again and adds: an overlapping start may have won the race since check_free, and the
  // watch in place is kept rather than stacked or silently replaced.
  void add(const std::string& canonical, std::shared_ptr<WatchEntry> entry);
  std::vector<types::WatchDto> list() const;
  // The entries taken out, for the caller to drop outside the lock (a watcher stops as it goes).
  std::shared_ptr<WatchEntry> remove(const std::string& canonical);
  Entries take_all();

 private:
  mutable std::mutex mu_;
  Entries entries_;
};

// Whether a equals b or one lies inside the other, compared by path components (so "/x/F2" is not
// inside "/x/F", and a trailing separator makes no difference).
bool path_overlaps(std::string_view a, std::string_view b);

}  // namespace qv::ingest
