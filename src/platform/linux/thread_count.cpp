/*
 * Reads the running process's thread count from the "Threads:" line of /proc/self/status; 0 when
 * the file or that line is missing.
 */
#include "platform/thread_count.hpp"

#include <cstdio>
#include <cstring>

namespace ql::platform {

std::size_t thread_count() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 0;
  std::size_t threads = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned long long count = 0;
    if (std::strncmp(line, "Threads:", 8) == 0 && std::sscanf(line + 8, "%llu", &count) == 1) {
      threads = static_cast<std::size_t>(count);
      break;
    }
  }
  std::fclose(status);
  return threads;
}

}  // namespace ql::platform
