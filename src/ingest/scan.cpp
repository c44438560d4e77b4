#include "ingest/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "runtime/text.h"
#include "config/config.h"
#include "runtime/log.h"
#include "types/json_writer.h"

namespace qv::ingest {

namespace {

// Folders kept open at once during a walk; deeper ones work from full paths instead.
constexpr std::size_t kMaxOpenDirs = 48;
constexpr std::size_t kDirentBuffer = 64 * 1024;
// Below this many files a walk reads sizes on its own thread; above, with up to this many more.
constexpr std::size_t kParallelSizesMin = 512;
constexpr unsigned kMaxSizeHelpers = 3;

struct Entry {
  std::uint32_t offset;  // into Frame::names, NUL-terminated there
  std::uint32_t length;
  unsigned char type;    // DT_*
};

// One folder being walked: its entries are listed ahead, so its descriptor may be closed early
// without losing the listing.
struct Frame {
  int fd = -1;
  std::size_t folder = 0;  // index into Walker::folders_
  std::string path;
  std::string names;
  std::vector<Entry> entries;
  std::size_t next = 0;
  dev_t dev = 0;
  ino_t ino = 0;

  std::string_view name(const Entry& e) const { return std::string_view(names).substr(e.offset, e.length); }
  const char* c_name(const Entry& e) const { return names.c_str() + e.offset; }
};

// Grows a vector's room geometrically: reserving exactly what one more folder needs would copy
// the whole list once per folder.
template <typename V>
void reserve_more(V& v, std::size_t more) {
  const std::size_t need = v.size() + more;
  if (need > v.capacity()) v.reserve(std::max(need, v.capacity() * 2));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool is_importable_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return config::is_allowed_ext(name.substr(dot + 1));
}

// Lists a folder; false, with errno set, when it cannot be read (the walk then skips it).
bool list_entries(Frame& frame, char* buf) {
  for (;;) {
    const ssize_t n = ::getdents64(frame.fd, buf, kDirentBuffer);
    if (n == 0) return true;
    if (n < 0) return false;
    for (ssize_t pos = 0; pos < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + pos);
      pos += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      const std::size_t len = std::strlen(nm);
      Entry e{static_cast<std::uint32_t>(frame.names.size()), static_cast<std::uint32_t>(len), d->d_type};
      frame.entries.push_back(e);
      frame.names.append(nm, len + 1);
    }
  }
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out = dir;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

void warn_not_utf8(const std::string& path) {
  // The path is shown with replacement characters; the file itself is left alone.
  log::get("ingest")->warn("skipping {}: its name is not valid UTF-8", path_text(path));
}

using BeforeVisits = std::function<void(std::size_t files, std::size_t path_bytes)>;

class Walker {
 public:
  Walker(bool want_size, const FileVisitor& visit, const WalkFailure& failed)
      : want_size_(want_size), visit_(visit), failed_(failed), buf_(new char[kDirentBuffer]) {}

  ~Walker() {
    for (auto& f : stack_) close_fd(f.fd);
  }

  void walk(const std::string& root, int root_fd) {
    if (!push(root, root_fd)) return;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.entries.size()) {
        close_fd(top.fd);
        if (want_size_) folders_[top.folder].names = std::move(top.names);
        stack_.pop_back();
        continue;
      }
      const Entry e = top.entries[top.next++];
      step(top, e);
    }
    if (want_size_) {
      read_sizes();
      if (before_visits_) {
        std::size_t path_bytes = 0;
        for (const auto& p : found_) path_bytes += folders_[p.folder].path.size() + 1 + p.name_len;
        (*before_visits_)(found_.size(), path_bytes);
      }
      // One path buffer for every visit (a visitor that keeps the path moves it away).
      std::string path;
      for (const auto& p : found_) {
        // A file replaced by a link or a folder since the listing is no longer this walk's; one
        // whose metadata cannot be read is still listed, with size 0.
        if (p.stat_ok && !p.regular) continue;
        const Folder& f = folders_[p.folder];
        path.assign(f.path);
        if (path.empty() || path.back() != '/') path.push_back('/');
        path.append(std::string_view(f.names).substr(p.name_at, p.name_len));
        const std::size_t name_at = path.size() - p.name_len;
        visit_(FoundFile{path, std::string_view(path).substr(name_at), p.size, false});
      }
    }
  }

  // Called once with the number of files met and the length of their paths together, before their
  // visits (walks that want sizes).
  void set_before_visits(const BeforeVisits* fn) { before_visits_ = fn; }

 private:
  bool push(std::string path, int fd) {
    Frame f;
    f.fd = fd;
    f.path = std::move(path);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      fail(f.path, errno);
      ::close(fd);
      return false;
    }
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.folder = folders_.size();
    // A folder that is its own ancestor (a bind mount inside itself) would never end.
    for (const auto& a : stack_)
      if (a.dev == f.dev && a.ino == f.ino) {
        ::close(fd);
        return false;
      }
    if (!list_entries(f, buf_.get())) {
      fail(f.path, errno);
      ::close(fd);
      return false;
    }
    if (want_size_) {
      folders_.push_back(Folder{f.path, {}});
      reserve_more(found_, f.entries.size());
    }
    if (open_count() >= kMaxOpenDirs) {
      for (auto& a : stack_)
        if (a.fd >= 0) {
          close_fd(a.fd);
          break;
        }
    }
    stack_.push_back(std::move(f));
    return true;
  }

  std::size_t open_count() const {
    std::size_t n = 0;
    for (const auto& a : stack_) n += a.fd >= 0;
    return n;
  }

  // Metadata of an entry without following links, relative to its folder when it is still open.
  static bool lstat_entry(const Frame& dir, const Entry& e, struct stat& st) {
    if (dir.fd >= 0) return ::fstatat(dir.fd, dir.c_name(e), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return ::fstatat(AT_FDCWD, join(dir.path, dir.name(e)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  void step(Frame& dir, const Entry& e) {
    const std::string_view name = dir.name(e);
    unsigned char type = e.type;
    if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN) return;  // links and the rest
    if (type == DT_REG && !is_importable_name(name)) return;
    if (!config::is_valid_utf8(name)) {
      warn_not_utf8(join(dir.path, name));
      return;
    }

    std::optional<std::uint64_t> size;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (!lstat_entry(dir, e, st)) {
        // An entry of unknown type that is gone may have been anything; one that cannot be read
        // may hold photos.
        const int err = errno;
        if (err != ENOENT || is_importable_name(name)) fail(join(dir.path, name), err);
        return;
      }
      if (S_ISDIR(st.st_mode)) type = DT_DIR;
      else if (!S_ISREG(st.st_mode) || !is_importable_name(name)) return;
      else size = static_cast<std::uint64_t>(st.st_size);
    }

    if (type == DT_DIR) {
      std::string full = join(dir.path, name);
      int fd = -1;
      if (dir.fd >= 0) fd = ::openat(dir.fd, dir.c_name(e), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      else fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        // Unreadable or gone: skipped, the walk goes on. One replaced by a link or a file since
        // the listing is no longer a folder of this walk.
        if (errno != ELOOP && errno != ENOTDIR) fail(full, errno);
        return;
      }
      push(std::move(full), fd);  // `dir` may dangle from here on
      return;
    }

    if (want_size_) {
      // Sizes are read once the walk is done (see read_sizes); the visits follow in walk order.
      Found p;
      p.folder = static_cast<std::uint32_t>(dir.folder);
      p.name_at = e.offset;
      p.name_len = e.length;
      if (size) {
        p.known = p.stat_ok = p.regular = true;
        p.size = *size;
      }
      found_.push_back(p);
      return;
    }
    std::string full = join(dir.path, name);
    const std::size_t name_at = full.size() - name.size();
    visit_(FoundFile{full, std::string_view(full).substr(name_at), size, false});
  }

  // Metadata reads are nearly all system-call cost, and reads in one folder contend in the
  // kernel, so a large walk spreads whole folders over a few threads.
  void read_sizes() {
    std::vector<std::vector<std::size_t>> by_folder(folders_.size());
    std::size_t wanted = 0;
    for (std::size_t i = 0; i < found_.size(); ++i)
      if (!found_[i].known) {
        by_folder[found_[i].folder].push_back(i);
        ++wanted;
      }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (;;) {
        const std::size_t f = next.fetch_add(1);
        if (f >= by_folder.size()) return;
        if (by_folder[f].empty()) continue;
        const Folder& folder = folders_[f];
        const int dfd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t i : by_folder[f]) {
          Found& p = found_[i];
          struct stat st;
          const char* name = folder.names.c_str() + p.name_at;  // NUL-terminated in the listing
          p.stat_ok = dfd >= 0 ? ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0
                               : ::fstatat(AT_FDCWD, join(folder.path, name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
          p.regular = p.stat_ok && S_ISREG(st.st_mode);
          p.size = p.stat_ok ? static_cast<std::uint64_t>(st.st_size) : 0;
        }
        if (dfd >= 0) ::close(dfd);
      }
    };
    std::vector<std::thread> helpers;
    if (wanted >= kParallelSizesMin && by_folder.size() > 1) {
      const unsigned cores = std::thread::hardware_concurrency();
      const unsigned n = std::min<unsigned>(cores > 1 ? cores - 1 : 0, kMaxSizeHelpers);
      for (unsigned i = 0; i < n; ++i) {
        try {
          helpers.emplace_back(work);
        } catch (const std::system_error&) {
          break;  // fewer threads: the rest is read here
        }
      }
    }
    work();
    for (auto& t : helpers) t.join();
  }

  // A folder of a walk that wants sizes: its path and, once walked, its listing.
  struct Folder {
    std::string path;
    std::string names;
  };
  // A file met by such a walk, waiting for its size; its name lies in its folder's listing.
  struct Found {
    std::uint32_t folder = 0;
    std::uint32_t name_at = 0;
    std::uint32_t name_len = 0;
    bool known = false;
    bool stat_ok = false;
    bool regular = false;
    std::uint64_t size = 0;
  };

  void fail(const std::string& path, int err) const {
    if (failed_) failed_(path, err);
  }

  bool want_size_;
  const FileVisitor& visit_;
  const WalkFailure& failed_;
  std::unique_ptr<char[]> buf_;
  std::vector<Frame> stack_;
  std::vector<Folder> folders_;
  std::vector<Found> found_;
  const BeforeVisits* before_visits_ = nullptr;
};

}  // namespace

std::string path_text(std::string_view raw) { return runtime::lossy_utf8(raw); }

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "." || last == ".." || last == "/") return {};
  return last;
}

std::optional<std::string> importable_ext(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!config::is_valid_utf8(ext)) return std::nullopt;
  std::string norm = config::normalize_ext(ext);
  if (!config::is_allowed_ext(norm)) return std::nullopt;
  return norm;
}

std::optional<types::StagedFile> staged_from_path(const std::string& path) {
  const std::string_view name = last_component(path);
  auto ext = importable_ext(name);
  if (!ext) return std::nullopt;
  types::StagedFile f;
  f.path = path_text(path);
  f.name = !name.empty() && config::is_valid_utf8(name) ? std::string(name) : std::string("photo");
  struct stat st;
  f.size_bytes = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  f.media_type = config::media_type_for_ext(*ext);
  f.ext = std::move(*ext);
  return f;
}

namespace {
void walk_given(const std::string& given, bool want_size, const FileVisitor& visit,
                const BeforeVisits* before_visits, const WalkFailure& failed = nullptr) {
  struct stat st;
  if (::stat(given.c_str(), &st) != 0) {
    if (failed) failed(given, errno);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    const int fd = ::open(given.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (failed) failed(given, errno);
      return;
    }
    Walker walker(want_size, visit, failed);
    walker.set_before_visits(before_visits);
    walker.walk(given, fd);
  } else if (S_ISREG(st.st_mode)) {
    std::string path = given;
    visit(FoundFile{path, last_component(path), std::nullopt, true});
  }
}
}  // namespace

void walk_path(const std::string& given, bool want_size, const FileVisitor& visit, const WalkFailure& failed) {
  walk_given(given, want_size, visit, nullptr, failed);
}

std::vector<types::StagedFile> scan_paths(const std::vector<std::string>& paths) {
  std::vector<types::StagedFile> out;
  // The answer is sized once per folder walk: growing it file by file touches twice the memory.
  const BeforeVisits reserve = [&](std::size_t n, std::size_t) { reserve_more(out, n); };
  for (const auto& given : paths) {
    walk_given(given, true, [&](const FoundFile& f) {
      if (f.given_directly) {
        if (auto c = staged_from_path(f.path)) out.push_back(std::move(*c));
        return;
      }
      // Inside a folder the walk has already checked the extension and read the size.
      types::StagedFile c;
      c.name = std::string(f.name);
      c.ext = config::normalize_ext(f.name.substr(f.name.rfind('.') + 1));
      c.size_bytes = f.size.value_or(0);
      c.media_type = config::media_type_for_ext(c.ext);
      c.path = std::move(f.path);  // `f.name` points into it: taken last
      out.push_back(std::move(c));
    }, &reserve);
  }
  return out;
}

void write_scan_json(const std::vector<std::string>& paths, std::string& out) {
  types::JsonWriter w(out);
  w.raw('[');
  bool first = true;
  const auto comma = [&] {
    if (!first) w.raw(',');
    first = false;
  };
  // Each record holds its path, its name (part of the path), its extension and about 80 bytes of
  // keys and figures; sized once per folder walk, generously, as untouched room costs nothing.
  const BeforeVisits reserve = [&](std::size_t files, std::size_t path_bytes) {
    const std::size_t need = out.size() + 2 * path_bytes + files * 96 + 2;
    if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));
  };
  for (const auto& given : paths) {
    walk_given(given, true, [&](const FoundFile& f) {
      if (f.given_directly) {
        if (auto c = staged_from_path(f.path)) {
          comma();
          c->write_json(w);
        }
        return;
      }
      // As scan_paths writes the record (the same text), without making one.
      const std::string_view ext_raw = f.name.substr(f.name.rfind('.') + 1);
      char ext[16];
      const std::size_t n = std::min(ext_raw.size(), sizeof ext);  // importable ones are short
      for (std::size_t i = 0; i < n; ++i) {
        const char c = ext_raw[i];
        ext[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      const std::string_view ext_view(ext, n);
      comma();
      w.raw('{').key("path", true).string(f.path);
      w.key("name").string(f.name);
      w.key("ext").string(ext_view);
      w.key("size_bytes").number(f.size.value_or(0));
      w.key("media_type").string(config::media_type_for_ext(ext_view));
      w.raw('}');
    }, &reserve);
  }
  w.raw(']');
}

}  // namespace qv::ingest
