#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "error/app_error.h"

namespace qv::app {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<InstanceLock> InstanceLock::try_acquire(const std::filesystem::path& data_dir) {
  const auto file = data_dir / kInstanceLockFile;
  // Close-on-exec: no program started from here (an installer, the restarted program) holds it.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw AppError::io_errno(errno);
  // flock belongs to the open file description: a second open in the same process conflicts too.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return nullptr;
    throw AppError::io_errno(err);
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& data_dir,
                                                    std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (auto lock = try_acquire(data_dir)) return lock;
    if (std::chrono::steady_clock::now() >= end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace qv::app
