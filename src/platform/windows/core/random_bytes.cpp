// The system's random source on Windows: RtlGenRandom, from advapi32, which every program links.
#include "lib/random_bytes.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <ntsecapi.h>

#include <algorithm>

#include "platform/windows/core/os_error.hpp"

namespace ql {

std::error_code system_random_bytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 20));
    if (!RtlGenRandom(out.data(), chunk)) return platform::windows::last_win32_error();
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace ql
