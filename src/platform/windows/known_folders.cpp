#include "platform/known_folders.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace ql::platform {

// The system's known folder, not "APPDATA": the two may differ, and the environment is the player's.
std::expected<std::filesystem::path, std::string> roaming_app_data_dir(const EnvSource&) {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::expected<std::filesystem::path, std::string> out = std::unexpected(std::string("unknown path"));
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') out = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  return out;
}

}  // namespace ql::platform
