#pragma once
// An exclusive lock on a file in the data folder, held for the life of the process, so that a
// second start can never run a second upload engine over the same catalog (its start-up repair
// would requeue the first one's running jobs). The lock goes with the process, also on a crash.
#include <chrono>
#include <filesystem>
#include <memory>

namespace qv::app {

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Null when another process holds the lock. Throws AppError::Io when the file cannot be opened.
  static std::unique_ptr<InstanceLock> try_acquire(const std::filesystem::path& data_dir);
  // The same, waiting up to `wait` for the holder to let go (a restarted process waits for the
  // one it replaces to end, see update/restart.h).
  static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& data_dir, std::chrono::milliseconds wait);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

inline constexpr const char* kInstanceLockFile = "instance.lock";

}  // namespace qv::app
