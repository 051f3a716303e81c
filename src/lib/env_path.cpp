// The environment helpers that are the same on every platform.
#include "lib/env.hpp"

namespace ql {

std::optional<std::filesystem::path> absolute_path_var(const EnvSource& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace ql
