/*
 * Builds the start request that shows a folder in Explorer, making the folder absolute, free of
 * dot parts and backslashed first.
 */
#include "platform/windows/folder_opener.hpp"

namespace ql::platform::windows {

StartRequest explorer_request(const std::filesystem::path& windows_folder, const std::filesystem::path& folder) {
  std::error_code ignored;
  // "C:/Games/a/../b" becomes "C:\Games\b".
  auto absolute = std::filesystem::absolute(folder, ignored).lexically_normal().make_preferred();
  StartRequest request;
  request.program = windows_folder / L"explorer.exe";
  request.arguments = {absolute.native()};
  request.working_folder = windows_folder;
  return request;
}

}  // namespace ql::platform::windows
