#include "commands/utils/controls/text_file.hpp"

#include <cerrno>
#include <cstddef>
#include <span>

#include <sys/stat.h>

#include "lib/fd.hpp"
#include "lib/path_text.hpp"
#include "lib/utf8.hpp"

namespace ql {
namespace {

// Far beyond any input map; bounds what a file in the game's folder can make us hold.
constexpr off_t kMaxTextBytes = 16 * 1024 * 1024;

}  // namespace

TextRead read_text_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO in the file's place never holds the caller.
  auto fd = open_fd(path, OpenMode::ReadNonBlocking);
  if (!fd) {
    if (fd.error() == std::errc::no_such_file_or_directory) return FileAbsent{};
    return app_error_from_io(fd.error());
  }
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return app_error_from_io(last_os_error());
  if (!S_ISREG(info.st_mode)) return app_error_from_io(path_to_utf8(path.filename()) + " is not a regular file");
  if (info.st_size > kMaxTextBytes) return app_error_from_io(path_to_utf8(path.filename()) + " is too large");
  std::string text;
  std::byte buffer[16384];
  for (;;) {
    auto n = read_some(*fd, buffer);
    if (!n) return app_error_from_io(n.error());
    if (*n == 0) break;
    if (text.size() + *n > static_cast<std::size_t>(kMaxTextBytes)) {
      return app_error_from_io(path_to_utf8(path.filename()) + " is too large");
    }
    text.append(reinterpret_cast<const char*>(buffer), *n);
  }
  if (!is_valid_utf8(text)) return NotUtf8{};
  return text;
}

}  // namespace ql
