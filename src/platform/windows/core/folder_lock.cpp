// The folder lock on Windows: a folder cannot be locked itself, so the lock is a named semaphore of one
// of the user's session, whose name is derived from the folder's absolute path. Not a mutex: a mutex is
// taken again by the thread that holds it and released only by that thread, while this lock refuses a
// second take in the same process, as on Linux, and may be let go on another thread than took it. The
// semaphore goes with its last handle, so a launcher that died holding it leaves none behind (its
// change was either replaced whole or not at all); one waiting then meanwhile times out once.
#include "lib/folder_lock.hpp"

#include <algorithm>
#include <chrono>
#include <cwctype>

#include <windows.h>

#include "platform/windows/core/os_error.hpp"

namespace ql {
namespace {

std::wstring lock_name(const std::filesystem::path& folder) {
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(folder, ignored).lexically_normal().make_preferred().native();
  while (absolute.size() > 3 && absolute.back() == L'\\') absolute.pop_back();
  std::transform(absolute.begin(), absolute.end(), absolute.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  // FNV-1a over the UTF-16 units: object names cannot hold backslashes and are limited in length.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (wchar_t c : absolute) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 0x100000001b3ull;
  }
  wchar_t digits[17];
  for (int i = 15; i >= 0; --i, hash >>= 4) digits[i] = L"0123456789abcdef"[hash & 0xF];
  digits[16] = L'\0';
  return std::wstring(L"Local\\quillomarch-launcher-folder-") + digits;
}

}  // namespace

std::expected<FolderLock, FolderLockFailure> FolderLock::acquire(const std::filesystem::path& folder, Millis wait) {
  const HANDLE semaphore = ::CreateSemaphoreW(nullptr, 1, 1, lock_name(folder).c_str());
  if (semaphore == nullptr) return std::unexpected(FolderLockFailure{false, platform::windows::last_win32_error()});
  // INFINITE is one more than the longest finite wait; a longer bound is cut to that.
  const auto limit = static_cast<DWORD>(std::clamp<Millis::rep>(wait.count(), 0, INFINITE - 1));
  switch (::WaitForSingleObject(semaphore, limit)) {
    case WAIT_OBJECT_0:
      return FolderLock(reinterpret_cast<std::intptr_t>(semaphore));
    case WAIT_TIMEOUT:
      ::CloseHandle(semaphore);
      return std::unexpected(FolderLockFailure{true, {}});
    default: {
      const auto error = platform::windows::last_win32_error();
      ::CloseHandle(semaphore);
      return std::unexpected(FolderLockFailure{false, error});
    }
  }
}

FolderLock::~FolderLock() {
  if (handle_ == kNone) return;
  const auto semaphore = reinterpret_cast<HANDLE>(handle_);
  ::ReleaseSemaphore(semaphore, 1, nullptr);
  ::CloseHandle(semaphore);
}

}  // namespace ql
