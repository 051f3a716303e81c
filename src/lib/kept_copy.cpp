#include "lib/kept_copy.hpp"

#include <string>
#include <system_error>

namespace ql {

std::optional<std::filesystem::path> kept_copy_path(const std::filesystem::path& first) {
  std::optional<std::filesystem::path> oldest;
  std::filesystem::file_time_type oldest_time = std::filesystem::file_time_type::max();
  for (int number = 1; number <= kMaxKeptCopies; ++number) {
    std::filesystem::path candidate = first;
    if (number > 1) candidate += "." + std::to_string(number);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(candidate, error);
    if (error && error != std::errc::no_such_file_or_directory) continue;
    if (!std::filesystem::exists(status)) return candidate;
    if (std::filesystem::is_directory(status)) continue;
    // A link's own time is not at hand here: one that names nothing counts as the oldest.
    auto written = std::filesystem::last_write_time(candidate, error);
    if (error) written = std::filesystem::file_time_type::min();
    if (!oldest || written < oldest_time) {
      oldest = candidate;
      oldest_time = written;
    }
  }
  return oldest;
}

}  // namespace ql
