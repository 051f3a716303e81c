#pragma once
// Whole-file reads and crash-safe replacement, shared by every writer of the launcher's own files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/app_error.hpp"

namespace ql {

// The file's bytes; nothing when it does not exist; an io error when it exists but cannot be read.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// How the temporary file is moved onto the target; replaceable so that tests can make it fail.
using RenameFile = std::error_code (*)(const std::filesystem::path& from, const std::filesystem::path& to);
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to `temp` (made fresh: whatever stood there is removed, never opened), flushes it to disk, renames it
// onto `target` and flushes the folder, so a reader sees the whole old file or the whole new one, also after a crash.
// On failure the target keeps its old content; the temporary file may stay behind.
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes, RenameFile rename = &rename_file);

// Flushes a folder's entries (a rename inside it) to disk.
Result<void> sync_directory(const std::filesystem::path& folder);

// The bytes an unprivileged writer may still put into the folder's file system.
std::expected<std::uint64_t, std::error_code> free_space(const std::filesystem::path& folder);

}  // namespace ql
