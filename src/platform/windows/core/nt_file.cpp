#include "platform/windows/core/nt_file.hpp"

#include <winternl.h>

#include <climits>
#include <cstddef>
#include <vector>

#include "lib/path_text.hpp"
#include "platform/windows/core/os_error.hpp"

namespace ql::platform::windows {
namespace {

std::wstring current_folder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);  // the needed size, terminator included
  }
}

bool is_one_name(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring::npos &&
         name.size() * sizeof(wchar_t) <= USHRT_MAX;
}

}  // namespace

std::wstring win32_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (native.size() < kExtendedPathFrom && path.is_absolute()) return native;
  return extended_length_path(native, path.is_absolute() ? std::wstring() : current_folder());
}

SysResult<HANDLE> open_relative(HANDLE folder, const std::filesystem::path& name, ACCESS_MASK access, ULONG disposition,
                                ULONG options, ULONG attributes, bool follow_reparse) {
  std::wstring text = name.native();
  if (!is_one_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  UNICODE_STRING object_name{};
  object_name.Buffer = text.data();
  object_name.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES object{};
  // Case-insensitive as every Win32 open is; OBJ_INHERIT left out: no child process gets the handle.
  InitializeObjectAttributes(&object, &object_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status_block{};
  options |= FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
  if (!follow_reparse) options |= FILE_OPEN_REPARSE_POINT;
  HANDLE handle = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&handle, access | SYNCHRONIZE, &object, &status_block, nullptr, attributes,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition, options, nullptr, 0);
  if (status < 0) return std::unexpected(win32_error(::RtlNtStatusToDosError(status)));
  return handle;
}

SysResult<HANDLE> open_holding_folder(HANDLE handle, ACCESS_MASK access, ULONG options) {
  // The object name, not GetFinalPathNameByHandleW: Wine's answers ERROR_MORE_DATA for any path past
  // MAX_PATH, whatever buffer it is given.
  std::vector<std::byte> buffer(sizeof(UNICODE_STRING) + 1024 * sizeof(wchar_t));
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status =
        ::NtQueryObject(handle, ObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status >= 0) break;
    constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005L);
    constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
    constexpr NTSTATUS kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023L);
    if ((status != kBufferOverflow && status != kInfoLengthMismatch && status != kBufferTooSmall) ||
        needed <= buffer.size())
      return std::unexpected(win32_error(::RtlNtStatusToDosError(status)));
    buffer.resize(needed);
  }
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  std::wstring path(name->Buffer, name->Length / sizeof(wchar_t));
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  const std::size_t cut = path.find_last_of(L'\\');
  // \Device\HarddiskVolume3\x (Wine: \??\Z:\x): a volume's root has nothing above it, and is
  // opened with its separator (without it the name is the volume itself).
  const std::size_t volume_end = path.find(L'\\', path.find(L'\\', 1) + 1);
  if (volume_end == std::wstring::npos || cut < volume_end)
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  path.resize(cut == volume_end ? cut + 1 : cut);
  UNICODE_STRING object_name{};
  object_name.Buffer = path.data();
  if (path.size() * sizeof(wchar_t) > USHRT_MAX) return std::unexpected(win32_error(ERROR_FILENAME_EXCED_RANGE));
  object_name.Length = static_cast<USHORT>(path.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES object{};
  InitializeObjectAttributes(&object, &object_name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK status_block{};
  options |= FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT;
  HANDLE parent = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&parent, access | SYNCHRONIZE, &object, &status_block, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, options, nullptr, 0);
  if (status < 0) return std::unexpected(win32_error(::RtlNtStatusToDosError(status)));
  return parent;
}

Reparse reparse_kind(DWORD attributes, DWORD tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Reparse::None;
  if (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT) return Reparse::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (tag == static_cast<DWORD>(IO_REPARSE_TAG_WOF) || tag == static_cast<DWORD>(IO_REPARSE_TAG_DEDUP)))
    return Reparse::FileBacked;
  return Reparse::Foreign;
}

}  // namespace ql::platform::windows
