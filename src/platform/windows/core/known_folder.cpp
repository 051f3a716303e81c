#include "platform/windows/core/known_folder.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace ql::platform::windows {

std::optional<std::filesystem::path> roaming_app_data_folder() {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') out = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  return out;
}

}  // namespace ql::platform::windows
