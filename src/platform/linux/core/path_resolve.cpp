// Dot components on POSIX: the part up to the last ".." is resolved by the system (links included),
// the rest after it is plain names.
#include "lib/path_resolve.hpp"

#include <system_error>

namespace ql {

SysResult<std::filesystem::path> resolve_dot_components(const std::filesystem::path& path) {
  std::filesystem::path head;
  std::filesystem::path tail;
  for (const auto& part : path) {
    tail /= part;
    if (part == "..") {
      head /= tail;
      tail.clear();
    }
  }
  if (head.empty()) return path.lexically_normal();
  std::error_code error;
  auto resolved = std::filesystem::canonical(head, error);
  if (error) return std::unexpected(error);
  return (resolved / tail).lexically_normal();
}

}  // namespace ql
