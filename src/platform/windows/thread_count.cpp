#include "platform/thread_count.hpp"

#include <windows.h>

#include <tlhelp32.h>

namespace ql::platform {

std::size_t thread_count() {
  // The snapshot holds every thread of the system; those of this process are counted.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = ::GetCurrentProcessId();
  std::size_t threads = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++threads;
  }
  ::CloseHandle(snapshot);
  return threads;
}

}  // namespace ql::platform
