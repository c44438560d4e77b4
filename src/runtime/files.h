#pragma once
// Opening files whose paths come from outside (the page, the catalog, a watched folder) for
// reading. A plain open() of a FIFO blocks until a writer appears and a device reads for ever, so
// the file is opened non-blocking and only a regular file is kept; reads then behave as usual.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace qv::runtime {

// Which file a path names and which version of it: what the import records, the catalog keeps
// on a job, the watcher and the settle rule compare, and both transfers check around their reads.
// An editor saving in place keeps the inode but not the times, a copy or save by rename brings a
// new inode, and a rewrite that puts its modification time back still moves the change time
// (which no user can set). Times are nanoseconds since the epoch; 0 where a record did not keep
// a part (catalogs written before the whole identity was kept).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;

  // `now` shows the same bytes this was taken of, as far as the metadata can tell: the size and
  // both times agree (the change time only where this record has one). The inode may differ: a
  // card put back in the reader is mounted anew, its files under new numbers.
  bool same_version(const FileIdentity& now) const {
    return size == now.size && mtime_ns == now.mtime_ns && (ctime_ns == 0 || ctime_ns == now.ctime_ns);
  }
  // `now` is the file this was taken of: that version, or the very same file (device and inode)
  // changed since.
  bool same_file(const FileIdentity& now) const {
    return same_version(now) || (inode != 0 && inode == now.inode && device == now.device);
  }
};

// The one reading of a file's identity from its metadata.
FileIdentity identity_of(const struct stat& st);
// The identity of the regular file at `path` itself, a link not followed. 0 on success, else the
// errno: ELOOP for a symbolic link, EISDIR for a folder, ENODEV for any other file that is not
// regular.
int identity_at(const std::string& path, FileIdentity& out);

// Owns a file descriptor (or -1): closes it at the end unless it was released.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }  // the caller closes it

 private:
  int fd_;
};

class ReadFile {
 public:
  enum class Links { Follow, Refuse };

  // Opens `path` read-only. With Links::Refuse a symbolic link as the last component is refused
  // (the file served must be the one named, not a link's target). On failure the object is empty
  // and error() says why: the system's text, or "not a regular file".
  static ReadFile open(const std::string& path, Links links = Links::Follow);

  ReadFile() = default;
  ~ReadFile();
  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return identity_.size; }  // at opening
  // Of the file the descriptor reads, at opening.
  const FileIdentity& identity() const { return identity_; }
  int release() { return std::exchange(fd_, -1); }  // the caller closes it
  // errno of the failure; EISDIR for a folder, ENODEV for any other file that is not regular.
  int error_code() const { return error_; }
  std::string error() const;

 private:
  int fd_ = -1;
  int error_ = 0;
  FileIdentity identity_;
};

// Creates `path` as an empty file readable and writable by the user only, or takes those rights
// away from others on a file that is there (the content stays). For files that hold the catalog
// or a session; a program that opens the file afterwards keeps its mode. Throws std::system_error.
void make_private_file(const std::filesystem::path& path);
// The same for a folder that is there: rwx for the user only.
void make_private_folder(const std::filesystem::path& path);
// Creates every missing folder of `path`, one component at a time, each rwx for the user only
// whatever the umask (a umask of 000 would leave folders such as ~/.local open to anyone, who
// could then plant files the user later runs). Folders already there, links to folders among
// them, keep their mode. Throws std::system_error, ENOTDIR when a component is not a folder.
void make_private_folders(const std::filesystem::path& path);

}  // namespace qv::runtime
