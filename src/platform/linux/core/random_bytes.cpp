// The system's random source on Linux: getrandom(2), which waits only until the pool is first seeded.
#include "lib/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>

namespace ql {

std::error_code system_random_bytes(std::span<unsigned char> out) {
  while (!out.empty()) {
    const ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace ql
