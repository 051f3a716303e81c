#include "lib/launcher_error.hpp"

#include <string>

namespace ql {
namespace {

class LauncherCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "launcher"; }
  std::string message(int code) const override {
    switch (static_cast<LauncherErrc>(code)) {
      case LauncherErrc::unknown_path:
        return "unknown path";
      case LauncherErrc::no_arguments:
        return "the process has no arguments";
      case LauncherErrc::arguments_not_unicode:
        return "the process's arguments are not valid Unicode";
      case LauncherErrc::argument_not_utf8:
        return "an argument is not valid UTF-8";
      case LauncherErrc::environment_not_settable:
        return "an environment variable cannot be set";
    }
    return "launcher error " + std::to_string(code);
  }
};

}  // namespace

const std::error_category& launcher_category() {
  static const auto* category = new LauncherCategory();  // leaked: error codes may outlive static destruction
  return *category;
}

std::error_code make_error_code(LauncherErrc code) { return {static_cast<int>(code), launcher_category()}; }

}  // namespace ql
