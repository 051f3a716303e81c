// The rename and the folder flush on Windows. A classic rename cannot replace a file another handle
// holds open, even one opened with delete sharing (a reader in another launcher, a scanner): the
// replace then takes the POSIX-semantics rename where the file system has it, and otherwise moves the
// held file aside to a fresh name first and deletes it there (it goes once its last handle closes).
#include "lib/file_io.hpp"

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "lib/fd.hpp"
#include "lib/random_bytes.hpp"
#include "platform/windows/core/os_error.hpp"

namespace ql {
namespace {

constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// The extended rename's class and FILE_RENAME_INFO as it reads it: the headers give both only for newer
// targets than ours (the layout is the same).
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1, kRenamePosixSemantics = 0x2;
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;
  WCHAR file_name[1];
};

std::error_code posix_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  const HANDLE source =
      ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (source == INVALID_HANDLE_VALUE) return platform::windows::last_win32_error();
  std::error_code absolute_error;
  const std::wstring name = std::filesystem::absolute(to, absolute_error).native();
  const std::size_t name_bytes = name.size() * sizeof(WCHAR);
  std::vector<std::byte> buffer(sizeof(RenameInfoEx) + name_bytes);
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(name_bytes);
  std::memcpy(info->file_name, name.data(), name_bytes);
  std::error_code result;
  if (absolute_error) {
    result = absolute_error;
  } else if (!::SetFileInformationByHandle(source, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()))) {
    result = platform::windows::last_win32_error();
  }
  ::CloseHandle(source);
  return result;
}

std::filesystem::path aside_name(const std::filesystem::path& to) {
  std::array<unsigned char, 8> random{};
  (void)system_random_bytes(random);
  std::wstring suffix = L".replaced-";
  for (const unsigned char byte : random) {
    constexpr wchar_t kHex[] = L"0123456789abcdef";
    suffix += kHex[byte >> 4];
    suffix += kHex[byte & 0xF];
  }
  return std::filesystem::path(to.native() + suffix);
}

// The held target moves aside (allowed while its holders share deletion), the new file takes its
// name, and the old one is deleted under its side name. A failed second step puts the old file back.
std::error_code replace_beside(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto aside = aside_name(to);
  if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return platform::windows::last_win32_error();
  if (!::MoveFileExW(from.c_str(), to.c_str(), kMoveFlags)) {
    const auto failed = platform::windows::last_win32_error();
    ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    return failed;
  }
  ::DeleteFileW(aside.c_str());
  return {};
}

}  // namespace

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), kMoveFlags)) return {};
  const auto refused = platform::windows::last_win32_error();
  if (refused.value() != ERROR_ACCESS_DENIED && refused.value() != ERROR_SHARING_VIOLATION) return refused;
  if (!posix_rename(from, to)) return {};
  // A folder or a read-only file in the way, or one held without delete sharing, stays refused.
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    return refused;
  if (replace_beside(from, to)) return refused;
  return {};
}

// A folder's entries cannot be flushed on their own here; MOVEFILE_WRITE_THROUGH has already flushed
// the rename. What is left to check is that the folder is there.
Result<void> sync_directory(const std::filesystem::path& folder) {
  auto fd = open_fd(folder, OpenMode::Directory);
  if (!fd) return std::unexpected(app_error_from_io(fd.error()));
  return {};
}

}  // namespace ql
