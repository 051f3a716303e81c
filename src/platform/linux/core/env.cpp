#include "lib/env.hpp"

#include <cstdlib>

namespace ql {
namespace {

class ProcessEnv final : public EnvSource {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const EnvSource& process_env() {
  static const auto* env = new ProcessEnv();  // leaked: lives until the process ends
  return *env;
}

void set_process_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

}  // namespace ql
