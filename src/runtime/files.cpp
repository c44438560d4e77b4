#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace qv::runtime {

FileIdentity identity_of(const struct stat& st) {
  constexpr std::int64_t kNs = 1'000'000'000;
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec;
  id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec;
  return id;
}

int identity_at(const std::string& path, FileIdentity& out) {
  if (path.find('\0') != std::string::npos) return EINVAL;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
  out = identity_of(st);
  return 0;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

ReadFile ReadFile::open(const std::string& path, Links links) {
  ReadFile f;
  // A NUL would cut the name short and open another file.
  if (path.find('\0') != std::string::npos) {
    f.error_ = EINVAL;
    return f;
  }
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    f.error_ = errno;
    return f;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    f.error_ = errno;
    ::close(fd);
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    f.error_ = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    ::close(fd);
    return f;
  }
  // Regular files ignore O_NONBLOCK, but clear it so that nothing downstream sees EAGAIN.
  if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  f.fd_ = fd;
  f.identity_ = identity_of(st);
  return f;
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), identity_(other.identity_) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    identity_ = other.identity_;
  }
  return *this;
}

std::string ReadFile::error() const {
  if (error_ == ENODEV) return "not a regular file";
  return std::strerror(error_);
}

void make_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  const int rc = ::fchmod(fd, 0600);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw std::system_error(err, std::generic_category(), path.string());
}

void make_private_folder(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), path.string());
}

void make_private_folders(const std::filesystem::path& path) {
  // Each step works from the descriptor of the folder above, so a name swapped on the way cannot
  // redirect what is made or changed.
  int at = ::open(path.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto fail = [&](int err) {
    if (at >= 0) ::close(at);
    throw std::system_error(err, std::generic_category(), path.string());
  };
  if (at < 0) fail(errno);
  for (const auto& part : path.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    bool made = false;
    if (::mkdirat(at, name.c_str(), 0700) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      fail(errno);
    }
    // One made here is opened without following a link; one that was there may be a link to a
    // folder, as ~/.local often is.
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (made ? O_NOFOLLOW : 0));
    if (next < 0) fail(errno == ELOOP ? ENOTDIR : errno);
    ::close(at);
    at = next;
    // mkdir's mode passes through the umask, and a umask such as 0700 would close it to the user
    // too.
    if (made && ::fchmod(at, 0700) != 0) fail(errno);
  }
  ::close(at);
}

}  // namespace qv::runtime
