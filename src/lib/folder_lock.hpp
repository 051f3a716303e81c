#pragma once
// An exclusive lock on a folder that other launcher processes take too, held for the object's life: another
// launcher cannot interleave its read-modify-write of the settings (same temporary name) with ours.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

#include "lib/timings.hpp"

namespace ql {

struct FolderLockFailure {
  bool timed_out = false;  // another process held the lock for the whole wait
  std::error_code error;   // otherwise why the lock could not be taken
};

class FolderLock {
 public:
  // Waits at most `wait`: a launcher stopped while it holds the lock must not freeze this one.
  static std::expected<FolderLock, FolderLockFailure> acquire(const std::filesystem::path& folder, Millis wait);
  FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor here, a semaphore handle on Windows
};

}  // namespace ql
