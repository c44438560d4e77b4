#pragma once
// Opening files whose paths come from outside (the page, the catalog, a watched folder) for
// reading. A plain open() of a FIFO blocks until a writer appears and a device reads for ever, so
// the file is opened non-blocking and only a regular file is kept; reads then behave as usual.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace qv::runtime {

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
  std::uint64_t size() const { return size_; }  // at opening
  int release() { return std::exchange(fd_, -1); }  // the caller closes it
  // errno of the failure; EISDIR for a folder, ENODEV for any other file that is not regular.
  int error_code() const { return error_; }
  std::string error() const;

 private:
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t size_ = 0;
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
