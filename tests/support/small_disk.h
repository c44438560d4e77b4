#pragma once
// A small file system for tests of a full disk.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace qv::test {

// Mounts a tmpfs of `bytes` at `at` in a mount namespace of the calling thread's own, which the
// threads and processes it starts inherit; false where the test may not (not root, or no
// namespaces).
inline bool mount_small_disk(const std::filesystem::path& at, std::size_t bytes) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::filesystem::create_directories(at);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  return ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

}  // namespace qv::test
