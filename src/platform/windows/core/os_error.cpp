#include "platform/windows/core/os_error.hpp"

#include <windows.h>

#include "lib/decimal.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql::platform::windows {
namespace {

class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override { return win32_error_text(static_cast<std::uint32_t>(code)); }
  // The portable conditions callers compare with (std::errc), for the errors they tell apart.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::permission_denied;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_DIR_NOT_EMPTY:
        return std::errc::directory_not_empty;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_NOT_SAME_DEVICE:
        return std::errc::cross_device_link;
      // A reparse point the system or the folder tree cannot open as a file or folder (a cloud-sync
      // placeholder, say).
      case ERROR_CANT_ACCESS_FILE:
        return std::errc::operation_not_supported;
      case ERROR_INVALID_NAME:
      case ERROR_INVALID_PARAMETER:
        return std::errc::invalid_argument;
      case ERROR_TIMEOUT:
      case WAIT_TIMEOUT:
        return std::errc::timed_out;
      default:
        return {code, *this};
    }
  }
};

bool is_trailing_blank(wchar_t c) { return c == L'\r' || c == L'\n' || c == L' ' || c == L'\t'; }

}  // namespace

const std::error_category& win32_category() {
  static const auto* category = new Win32Category();  // leaked: error codes may outlive static destruction
  return *category;
}

std::error_code win32_error(std::uint32_t code) { return {static_cast<int>(code), win32_category()}; }

std::error_code last_win32_error() { return win32_error(::GetLastError()); }

std::string win32_error_text(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  // US English first, so that logs read the same on every machine; the user's language when the
  // system has no English text.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    length = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  if (length == 0 || buffer == nullptr) return "Unknown error " + decimal(code);
  std::wstring_view text(buffer, length);
  while (!text.empty() && is_trailing_blank(text.back())) text.remove_suffix(1);
  std::string out = to_utf8_lossy(text);
  ::LocalFree(buffer);
  if (out.empty()) return "Unknown error " + decimal(code);
  return out;
}

}  // namespace ql::platform::windows
