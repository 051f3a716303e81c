#include "lib/text_file.hpp"

#include <cstddef>
#include <span>

#include "lib/fd.hpp"
#include "lib/file_io.hpp"
#include "lib/path_text.hpp"
#include "lib/utf8.hpp"

namespace ql {

FileRead read_small_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking, so that a FIFO in the file's place never holds the caller; what a cut-short replace
  // left is put right first.
  auto fd = open_replaced_file(path);
  if (!fd) {
    if (fd.error() == std::errc::no_such_file_or_directory) return FileAbsent{};
    return app_error_from_io(fd.error());
  }
  const auto facts = file_facts(*fd);
  if (!facts) return app_error_from_io(facts.error());
  const auto too_large = [&] { return UnfitFile{app_error_from_io(path_to_utf8(path.filename()) + " is too large")}; };
  if (facts->kind != FileKind::Regular)
    return UnfitFile{app_error_from_io(path_to_utf8(path.filename()) + " is not a regular file")};
  if (facts->size > max_bytes) return too_large();
  // The size may change while we read: never hold more than the bound.
  std::string bytes;
  std::byte buffer[16384];
  for (;;) {
    auto n = read_some(*fd, buffer);
    if (!n) return app_error_from_io(n.error());
    if (*n == 0) break;
    if (bytes.size() + *n > max_bytes) return too_large();
    bytes.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return bytes;
}

TextRead read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  FileRead read = read_small_file(path, max_bytes);
  if (auto* unfit = std::get_if<UnfitFile>(&read)) return std::move(unfit->why);
  if (auto* error = std::get_if<AppError>(&read)) return std::move(*error);
  if (std::holds_alternative<FileAbsent>(read)) return FileAbsent{};
  auto& bytes = std::get<std::string>(read);
  if (!is_valid_utf8(bytes)) return NotUtf8{};
  return std::move(bytes);
}

}  // namespace ql
