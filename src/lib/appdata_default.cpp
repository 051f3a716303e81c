#include "lib/appdata_default.hpp"

#include <cstdlib>
#include <filesystem>

namespace ql {
namespace {

bool is_absolute_path(const std::optional<std::string>& value) {
  return value && !value->empty() && std::filesystem::path(*value).is_absolute();
}

}  // namespace

std::optional<std::string> appdata_default(const EnvSource& env) {
  if (is_absolute_path(env.get("APPDATA"))) return std::nullopt;
  if (auto config = env.get("XDG_CONFIG_HOME"); is_absolute_path(config)) return *config;
  if (auto home = env.get("HOME"); is_absolute_path(home)) return (std::filesystem::path(*home) / ".config").string();
  return std::nullopt;
}

void ensure_appdata_defined() {
  if (auto value = appdata_default(process_env())) ::setenv("APPDATA", value->c_str(), 1);
}

}  // namespace ql
