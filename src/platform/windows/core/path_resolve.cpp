// Dot components on Windows: Win32 turns a path into its full form as text, "." and ".." taken away,
// before the file system sees it, so links in the path do not change what ".." names.
#include "lib/path_resolve.hpp"

namespace ql {

SysResult<std::filesystem::path> resolve_dot_components(const std::filesystem::path& path) {
  return path.lexically_normal();
}

}  // namespace ql
