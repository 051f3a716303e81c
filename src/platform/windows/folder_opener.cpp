#include "platform/windows/folder_opener.hpp"

namespace ql::platform::windows {

StartRequest explorer_request(const std::filesystem::path& windows_folder, const std::filesystem::path& folder) {
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(folder, ignored).lexically_normal().make_preferred();
  StartRequest request;
  request.program = windows_folder / L"explorer.exe";
  request.arguments = {absolute.native()};
  request.working_folder = windows_folder;
  return request;
}

std::expected<std::uint32_t, std::error_code> open_folder(const std::filesystem::path& folder) {
  return start_detached(explorer_request(windows_folder(), folder));
}

}  // namespace ql::platform::windows
