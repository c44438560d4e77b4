/*
 * Keeps the watched folders free of overlaps, by path text and by file-system identity. folder_id
 * gathers the identity, overlap compares two of them, and first_overlap tries text and then
 * identity against the watches in place; check_free, add and claim all decide through it. entries_
 * and ids_ are keyed alike and change together under mu_. Entries leave the registry by being
 * moved out, so that they can be destroyed after the lock is released.
 */
#include "ingest/watch_registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "error/app_error.h"
#include "ingest/scan.h"
#include "ingest/watch.h"

namespace qv::ingest {

namespace {

// Splits at slashes and drops empty and "." parts: "/a//./b/" gives "a" and "b", while ".." stays
// as a part. The parts are views into `p`, which must outlive them. Whether the path was absolute
// is lost, so callers that care check that themselves.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i && p.substr(i, j - i) != ".") out.push_back(p.substr(i, j - i));
    i = j;
  }
  return out;
}

bool lies_inside(const std::vector<std::string_view>& inner, const std::vector<std::string_view>& outer) {
  // Strictly inside: equal paths give false. The size test comes first because std::equal would
  // otherwise read past the end of a shorter `inner`.
  return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// A mount table field as text: the kernel writes space, tab, newline and backslash as octal escapes.
std::string unescape_mount_field(std::string_view f) {
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space. Skipping three more characters here and one in
    // the loop header passes the whole escape.
    if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '3') {
      out.push_back(static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(f[i]);
    }
  }
  return out;
}

Overlap path_relation(const std::string& a, const std::string& b) {
  // Once unrelated paths are ruled out, only the depth is left to tell: "/x/F/a" against "/x/F" is
  // Inside, the reverse is Holds, and equal depth is Same.
  if (!path_overlaps(a, b)) return Overlap::None;
  const auto ca = components(a);
  const auto cb = components(b);
  if (lies_inside(ca, cb)) return Overlap::Inside;
  if (lies_inside(cb, ca)) return Overlap::Holds;
  return Overlap::Same;
}

// How a folder (its canonical text and, when known, its identity) stands to the first watch that
// it overlaps, other than `skip`. Caller holds the lock.
Overlap first_overlap(const WatchRegistry::Entries& entries,
                      const std::map<std::string, std::optional<FolderId>>& ids, const std::string& canonical,
                      const std::optional<FolderId>& id, const std::string* skip = nullptr) {
  for (const auto& [key, entry] : entries) {
    if (skip && key == *skip) continue;
    if (key == canonical) return Overlap::Same;
    Overlap o = path_relation(canonical, key);
    // Identity is asked only when the text shows nothing, as with a link or a bind mount. A watch
    // without a known identity is compared by text alone.
    if (o == Overlap::None && id) {
      const auto it = ids.find(key);
      if (it != ids.end() && it->second) o = overlap(*id, *it->second);
    }
    if (o != Overlap::None) return o;
  }
  return Overlap::None;
}

void throw_overlap(Overlap o) {
  switch (o) {
    case Overlap::None: return;
    case Overlap::Same: throw AppError::msg("This folder is already being watched.");
    case Overlap::Inside: throw AppError::msg("A parent folder is already being watched — it already covers this one.");
    case Overlap::Holds: throw AppError::msg("A subfolder of this folder is already being watched — remove it first.");
  }
}

}  // namespace

bool path_overlaps(std::string_view a, std::string_view b) {
  const auto ca = components(a);
  const auto cb = components(b);
  const bool a_abs = !a.empty() && a.front() == '/';
  const bool b_abs = !b.empty() && b.front() == '/';
  // "x/F" and "/x/F" have the same components but are different paths, so the two kinds never
  // overlap.
  if (a_abs != b_abs) return false;
  // Only the shared length is compared. "/" has no components and so overlaps every absolute path.
  const std::size_t n = std::min(ca.size(), cb.size());
  return std::equal(ca.begin(), ca.begin() + static_cast<std::ptrdiff_t>(n), cb.begin());
}

std::optional<FolderId> folder_id(const std::string& path) {
  char resolved[PATH_MAX];
  // Resolved first, so that the climb below meets the folders that really hold this one rather
  // than those above a link.
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  const std::string canonical = resolved;
  struct stat st;
  if (::stat(canonical.c_str(), &st) != 0) return std::nullopt;
  FolderId id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  // For "/a/b" this records "/a" and then "/"; for "/" itself it records nothing. A cut at 0 must
  // become "/", as the substring would be empty. A folder above that cannot be read is left out.
  for (std::string up = canonical; up != "/";) {
    const auto cut = up.find_last_of('/');
    up = cut == 0 ? "/" : up.substr(0, cut);
    struct stat ps;
    if (::stat(up.c_str(), &ps) == 0) id.holders.emplace_back(ps.st_dev, ps.st_ino);
  }

  // The mount that shows it (the deepest mount point above it, the last of those stacked there),
  // read from this thread's own mount table.
  std::ifstream table("/proc/thread-self/mountinfo");
  std::string line;
  std::size_t best_depth = 0;
  bool found = false;
  const auto path_parts = components(canonical);
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string mount_id, parent_id, fs, root, point;
    // Only the first five fields of a line are needed; a line with fewer is passed over.
    if (!(in >> mount_id >> parent_id >> fs >> root >> point)) continue;
    point = unescape_mount_field(point);
    const auto point_parts = components(point);
    if (point_parts.size() > path_parts.size() ||
        !std::equal(point_parts.begin(), point_parts.end(), path_parts.begin()))
      continue;
    // A mount of equal depth replaces the earlier one, which is how the last of a stack wins.
    if (found && point_parts.size() < best_depth) continue;
    found = true;
    best_depth = point_parts.size();
    id.fs = fs;
    std::string on_fs = unescape_mount_field(root);
    // The part below the mount point is put onto the mount's root: with "/photos" mounted at
    // "/mnt/p", "/mnt/p/2024" becomes "/photos/2024". The slash test keeps a root of "/" from
    // giving "//".
    for (std::size_t i = point_parts.size(); i < path_parts.size(); ++i) {
      if (on_fs.empty() || on_fs.back() != '/') on_fs.push_back('/');
      on_fs.append(path_parts[i]);
    }
    id.fs_path = std::move(on_fs);
  }
  return id;
}

Overlap overlap(const FolderId& a, const FolderId& b) {
  if (a.dev == b.dev && a.ino == b.ino) return Overlap::Same;
  const auto holds = [](const FolderId& outer, const FolderId& inner) {
    return std::find(inner.holders.begin(), inner.holders.end(), std::make_pair(outer.dev, outer.ino)) !=
           inner.holders.end();
  };
  if (holds(b, a)) return Overlap::Inside;
  if (holds(a, b)) return Overlap::Holds;
  // Catches what the holders cannot: a bind mount of "/photos/2024" has the folders above its
  // mount point as holders, not "/photos". Without a known file system the comparison is left out.
  if (!a.fs.empty() && a.fs == b.fs) return path_relation(a.fs_path, b.fs_path);
  return Overlap::None;
}

WatchRegistry::~WatchRegistry() {
  // Emptied under the lock but destroyed outside it: claim takes mu_ too, so stopping a watcher
  // that is waiting in claim while holding the lock could block for good.
  auto gone = take_all();
  gone.clear();
}

void WatchRegistry::check_free(const std::string& canonical, const std::optional<FolderId>& id) const {
  std::lock_guard lock(mu_);
  throw_overlap(first_overlap(entries_, ids_, canonical, id));
}

void WatchRegistry::add(const std::string& canonical, std::shared_ptr<WatchEntry> entry,
                        const std::optional<FolderId>& id) {
  std::lock_guard lock(mu_);
  // Check and insertion share one hold of the lock, and a throw leaves both maps as they were.
  throw_overlap(first_overlap(entries_, ids_, canonical, id));
  entries_.emplace(canonical, std::move(entry));
  ids_[canonical] = id;
}

std::optional<std::string> WatchRegistry::claim(const std::string& canonical, const std::string& path) {
  // The file system is asked before the lock is taken, so that a slow disk does not hold up the
  // other callers.
  const auto id = folder_id(path);
  char resolved[PATH_MAX];
  const std::string now_names = ::realpath(path.c_str(), resolved) ? path_text(resolved) : path;
  std::lock_guard lock(mu_);
  // The watch's own entry is left out, or it would always clash with itself.
  switch (first_overlap(entries_, ids_, now_names, id, &canonical)) {
    case Overlap::None: break;
    case Overlap::Same:
    case Overlap::Inside: return std::string("it now leads to a folder another watch covers");
    case Overlap::Holds: return std::string("it now leads to a folder that holds another watched folder");
  }
  // The watch may have been removed meanwhile; storing its identity then would leave an id without
  // an entry.
  if (entries_.count(canonical)) ids_[canonical] = id;
  return std::nullopt;
}

std::vector<types::WatchDto> WatchRegistry::list() const {
  std::vector<types::WatchDto> out;
  std::lock_guard lock(mu_);
  for (const auto& [key, entry] : entries_) out.push_back(entry->to_dto(key));
  return out;
}

std::shared_ptr<WatchEntry> WatchRegistry::remove(const std::string& canonical) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(canonical);
  if (it == entries_.end()) return nullptr;
  // The caller receives the registry's reference, so if it is the last one the watcher stops at
  // the caller, after the lock is gone.
  auto gone = std::move(it->second);
  entries_.erase(it);
  ids_.erase(canonical);
  return gone;
}

WatchRegistry::Entries WatchRegistry::take_all() {
  Entries gone;
  std::lock_guard lock(mu_);
  gone.swap(entries_);
  ids_.clear();
  return gone;
}

}  // namespace qv::ingest
