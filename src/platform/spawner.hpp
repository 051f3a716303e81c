#pragma once
// Starting a program the launcher never waits for. Implementations: posix_spawn with a reaper on
// Linux, CreateProcessW on Windows.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace ql::platform {

// One variable added to (or replacing one of) the launcher's own environment for the child; without a
// value, one the child does not inherit.
struct EnvVar {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};

struct SpawnRequest {
  std::filesystem::path program;      // full path, started without arguments
  std::filesystem::path working_dir;  // the child's working folder
  std::vector<EnvVar> extra_env;      // on top of the launcher's environment (or taken out of it)
};

class Spawner {
 public:
  virtual ~Spawner() = default;
  // Starts the program and returns once it runs; the child inherits only the standard input, output
  // and error, and nobody waits for it. The error is the system's, or LauncherErrc::environment_not_settable
  // for a variable the system cannot take.
  virtual std::expected<void, std::error_code> spawn(const SpawnRequest& request) = 0;
};

std::shared_ptr<Spawner> make_spawner();

}  // namespace ql::platform
