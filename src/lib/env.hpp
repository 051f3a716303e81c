#pragma once
// The environment is read through this source so that tests can inject their own.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ql {

class EnvSource {
 public:
  virtual ~EnvSource() = default;
  // The variable's value, or nothing when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The process environment. setenv happens only at process start, before any thread.
const EnvSource& process_env();

// Sets a variable of the process's own environment, which the programs it starts inherit. Only at
// process start, before any thread exists: changing the environment is not thread-safe.
void set_process_env(const std::string& name, const std::string& value);

// A variable that names a folder: its value when that is an absolute path. An unset, empty or relative
// value names none (it would resolve against the working folder).
std::optional<std::filesystem::path> absolute_path_var(const EnvSource& env, std::string_view name);

// A fixed set of variables, for tests.
class MapEnv final : public EnvSource {
 public:
  MapEnv() = default;
  explicit MapEnv(std::map<std::string, std::string, std::less<>> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> get(std::string_view name) const override {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void unset(std::string_view name) {
    if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
  }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace ql
