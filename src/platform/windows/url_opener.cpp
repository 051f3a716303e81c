#include "platform/windows/url_opener.hpp"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/core/os_error.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql::platform::windows {

std::expected<void, std::string> open_url_with_system(std::string_view url) {
  const auto wide = to_wide(url);
  if (!wide) return std::unexpected(std::string("the address is not valid UTF-8"));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error box of the system's: the caller reports the failure. The call returns once the handler
  // was started, so nothing of it outlives a failure here.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = wide->c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return std::unexpected(win32_error_text(::GetLastError()));
  return {};
}

}  // namespace ql::platform::windows
