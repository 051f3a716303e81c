#pragma once
// Reading the small files of the game's folders (the input map, the options file, the version marker,
// the download's address file). Anyone can put a FIFO, a device link or a huge file there: a file is
// opened without blocking and read only when it is a regular file within a size bound.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "lib/app_error.hpp"

namespace ql {

struct FileAbsent {};
struct NotUtf8 {};
// There, but not a regular file of at most the bound (a FIFO, a device, a folder, an oversized file).
struct UnfitFile {
  AppError why;
};

// Far beyond any input map.
inline constexpr std::uint64_t kMaxInputFileBytes = 16 * 1024 * 1024;

// The file's bytes; FileAbsent when it does not exist; UnfitFile as above; an io error when it exists
// but cannot be opened or read.
using FileRead = std::variant<std::string, FileAbsent, UnfitFile, AppError>;
FileRead read_small_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The file's text; FileAbsent when it does not exist; NotUtf8 when its bytes were read but are not
// UTF-8; an io error when it exists but cannot be read, is not a regular file, or is larger than
// `max_bytes`.
using TextRead = std::variant<std::string, FileAbsent, NotUtf8, AppError>;
TextRead read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxInputFileBytes);

}  // namespace ql
