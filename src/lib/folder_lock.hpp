#pragma once
// An exclusive lock on a folder that other launcher processes take too, held for the object's life: another
// launcher cannot interleave its read-modify-write of the settings (same temporary name) with ours.
#include <cstdint>
#include <filesystem>
#include <utility>

#include "lib/app_error.hpp"

namespace ql {

class FolderLock {
 public:
  static Result<FolderLock> acquire(const std::filesystem::path& folder);
  FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor here, a mutex handle on Windows
};

}  // namespace ql
