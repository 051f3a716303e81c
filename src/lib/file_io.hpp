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
#include "lib/fd.hpp"

namespace ql {

// The file's bytes; nothing when it does not exist; an io error when it exists but cannot be read.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// How the temporary file is moved onto the target; replaceable so that tests can make it fail.
using RenameFile = std::error_code (*)(const std::filesystem::path& from, const std::filesystem::path& to);
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The names a replacement's temporary file may take: `temp` itself, then "<temp>.2" up to "<temp>.<kTemporaryNames>".
inline constexpr int kTemporaryNames = 4;
std::filesystem::path temporary_name(const std::filesystem::path& temp, int number);

// Writes `bytes` to `temp` (made fresh: whatever stood there is removed, never opened), flushes it to disk, renames it
// onto `target` and flushes the folder, so a reader sees the whole old file or the whole new one, also after a crash.
// A folder at `temp` is left alone: the file is then written at the next temporary name where no folder stands.
// On failure the target keeps its old content and the message names the file that failed; the temporary file may
// stay behind (the next write takes its name again).
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes, RenameFile rename = &rename_file);

// Puts right what a replace cut short by a crash (or by a failure that could not be undone) left beside
// `target`, so that the whole old or the whole new file is at its name. On Windows a held target is moved
// aside before its successor takes the name: an aside whose successor never arrived is moved back, and
// asides beside a present target are removed (one still held by a reader goes once it lets go). POSIX's
// rename leaves nothing to put right.
SysResult<void> settle_replaced_file(const std::filesystem::path& target);

// Opens for reading, without blocking (a FIFO in its place never holds the caller), a file that
// replace_file writes, once settle_replaced_file has put it right. Every reader of such a file opens it
// here, so none of them takes a crash's leftover for a missing file.
SysResult<UniqueFd> open_replaced_file(const std::filesystem::path& target);

// Flushes a folder's entries (a rename inside it) to disk.
Result<void> sync_directory(const std::filesystem::path& folder);

// The bytes an unprivileged writer may still put into the folder's file system.
std::expected<std::uint64_t, std::error_code> free_space(const std::filesystem::path& folder);

}  // namespace ql
