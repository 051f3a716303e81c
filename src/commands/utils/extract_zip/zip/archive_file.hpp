#pragma once
// The archive as one open, seekable file, read by position so entry streams never share a cursor.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "lib/app_error.hpp"
#include "lib/fd.hpp"

namespace ql::zip {

class ArchiveFile {
 public:
  static Result<ArchiveFile> open(const std::filesystem::path& path);

  std::uint64_t size() const { return size_; }
  // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<std::byte> out) const;
  // Reads exactly out.size() bytes; running into the end of the file is an error.
  std::expected<void, std::error_code> read_exact_at(std::uint64_t offset, std::span<std::byte> out) const;

 private:
  ArchiveFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace ql::zip
