// The environment helpers that are the same on every platform.
#include "lib/env.hpp"

#include "lib/path_text.hpp"

namespace ql {

std::optional<std::filesystem::path> absolute_path_var(const EnvSource& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path = path_from_utf8(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace ql
