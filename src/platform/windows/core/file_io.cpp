// The rename and the folder flush on Windows. A classic rename cannot replace a file another handle
// holds open, even one opened with delete sharing (a reader in another launcher, a scanner): the
// replace then takes the POSIX-semantics rename where the file system has it, and otherwise moves the
// held file aside to a fresh name first and deletes it there (it goes once its last handle closes).
#include "lib/file_io.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "lib/fd.hpp"
#include "lib/file_names.hpp"
#include "lib/random_bytes.hpp"
#include "lib/try.hpp"
#include "platform/windows/core/held_replace.hpp"
#include "platform/windows/core/nt_file.hpp"
#include "platform/windows/core/os_error.hpp"

namespace ql {
namespace {

using platform::windows::last_win32_error;
using platform::windows::win32_error;
using platform::windows::win32_path;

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
  const HANDLE source = ::CreateFileW(win32_path(from).c_str(), DELETE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

constexpr std::wstring_view kAsideMark = L".replaced-";
constexpr std::size_t kAsideDigits = 16;

SysResult<std::filesystem::path> aside_name(const std::filesystem::path& to) {
  std::array<unsigned char, kAsideDigits / 2> random{};
  // A fixed name would meet the aside of another launcher's replace.
  if (const auto error = system_random_bytes(random)) return std::unexpected(error);
  std::wstring suffix(kAsideMark);
  for (const unsigned char byte : random) {
    constexpr wchar_t kHex[] = L"0123456789abcdef";
    suffix += kHex[byte >> 4];
    suffix += kHex[byte & 0xF];
  }
  return std::filesystem::path(to.native() + suffix);
}

bool is_aside_of(std::wstring_view name, std::wstring_view target_name) {
  const std::size_t head = target_name.size() + kAsideMark.size();
  if (name.size() != head + kAsideDigits) return false;
  const std::wstring prefix = std::wstring(target_name) + std::wstring(kAsideMark);
  if (!same_file_name(std::wstring(name.substr(0, head)), prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head), name.end(),
                     [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}

struct Aside {
  std::filesystem::path path;
  std::uint64_t modified = 0;
};

// The asides beside `target`, the most recently written first.
SysResult<std::vector<Aside>> asides_of(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::wstring name = target.filename().native();
  const std::filesystem::path pattern = folder / (name + std::wstring(kAsideMark) + L"*");
  WIN32_FIND_DATAW found{};
  const HANDLE find =
      ::FindFirstFileExW(win32_path(pattern).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  std::vector<Aside> out;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return out;
    return std::unexpected(platform::windows::win32_error(code));
  }
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !is_aside_of(found.cFileName, name)) continue;
    const auto modified =
        (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
    out.push_back({folder / found.cFileName, modified});
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  std::sort(out.begin(), out.end(), [](const Aside& a, const Aside& b) { return a.modified > b.modified; });
  return out;
}

}  // namespace

std::error_code platform::windows::replace_beside(const std::filesystem::path& from, const std::filesystem::path& to,
                                                  void (*between_moves)()) {
  const auto aside = aside_name(to);
  if (!aside) return aside.error();
  const std::wstring from_name = win32_path(from), to_name = win32_path(to), aside_path = win32_path(*aside);
  if (!::MoveFileExW(to_name.c_str(), aside_path.c_str(), MOVEFILE_WRITE_THROUGH)) return last_win32_error();
  if (between_moves != nullptr) between_moves();
  if (!::MoveFileExW(from_name.c_str(), to_name.c_str(), kMoveFlags)) {
    const auto failed = last_win32_error();
    // Where the way back fails too, the aside stays for the settling below (and every reader's) to try.
    if (!::MoveFileExW(aside_path.c_str(), to_name.c_str(), MOVEFILE_WRITE_THROUGH)) (void)settle_replaced_file(to);
    return failed;
  }
  // The new file is in place, so the replace succeeded whatever happens to the old one: an aside that
  // cannot be deleted now (a reader settled it away first, or a holder without delete sharing came in
  // between) is left to the next reader's settling.
  (void)::DeleteFileW(aside_path.c_str());
  return {};
}

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(win32_path(from).c_str(), win32_path(to).c_str(), kMoveFlags)) return {};
  const auto refused = platform::windows::last_win32_error();
  if (refused.value() != ERROR_ACCESS_DENIED && refused.value() != ERROR_SHARING_VIOLATION) return refused;
  if (!posix_rename(from, to)) return {};
  // A folder or a read-only file in the way, or one held without delete sharing, stays refused.
  const DWORD attributes = ::GetFileAttributesW(win32_path(to).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
    return refused;
  if (platform::windows::replace_beside(from, to)) return refused;
  return {};
}

// A folder's entries cannot be flushed on their own here; MOVEFILE_WRITE_THROUGH has already flushed
// the rename. What is left to check is that the folder is there.
SysResult<void> settle_replaced_file(const std::filesystem::path& target) {
  const auto asides = QL_TRY(asides_of(target));
  if (asides.empty()) return {};
  const std::wstring target_name = win32_path(target);
  // Anything at the name, also what cannot be looked at, is not replaced by an aside.
  const DWORD look =
      ::GetFileAttributesW(target_name.c_str()) != INVALID_FILE_ATTRIBUTES ? ERROR_SUCCESS : ::GetLastError();
  bool present = look != ERROR_FILE_NOT_FOUND && look != ERROR_PATH_NOT_FOUND;
  for (const auto& aside : asides) {
    const std::wstring aside_path = win32_path(aside.path);
    if (!present) {
      // The newest aside is the file the cut-short replace moved away: it comes back whole.
      if (::MoveFileExW(aside_path.c_str(), target_name.c_str(), MOVEFILE_WRITE_THROUGH)) {
        present = true;
        continue;
      }
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
        present = true;  // another reader, or a writer, put a whole file there first
      } else if (code == ERROR_FILE_NOT_FOUND || code == ERROR_ACCESS_DENIED) {
        continue;  // another reader took it, or it was already deleted and is held until its reader lets go
      } else {
        return std::unexpected(win32_error(code));
      }
    }
    // Beside a whole file an aside is a leftover; one that cannot go now is tried again at the next read.
    (void)::DeleteFileW(aside_path.c_str());
  }
  return {};
}

Result<void> sync_directory(const std::filesystem::path& folder) {
  auto fd = open_fd(folder, {Access::Read, OpenFlag::Directory});
  if (!fd) return std::unexpected(app_error_from_io(fd.error()));
  return {};
}

}  // namespace ql
