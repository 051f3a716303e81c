#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "platform/spawner.hpp"

extern char** environ;

namespace ql::platform {
namespace {

// The launcher's environment with `extra` on top (a name given there replaces the inherited one, or
// takes it away when it has no value).
std::vector<std::string> child_environment(const std::vector<EnvVar>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    bool replaced = false;
    for (const auto& var : extra) replaced = replaced || var.name == name;
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& var : extra)
    if (var.value) entries.push_back(var.name + "=" + *var.value);
  return entries;
}

// Waits for the child on a thread of its own, so that it never lingers as a zombie and the caller
// never waits.
void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "[launch] cannot start the reaper of process %d: %s\n", static_cast<int>(pid), error.what());
  }
}

class PosixSpawner final : public Spawner {
 public:
  std::expected<void, std::error_code> spawn(const SpawnRequest& request) override {
    const std::string program = request.program.string();
    const std::string folder = request.working_dir.string();
    std::vector<std::string> env = child_environment(request.extra_env);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    if (int status = posix_spawn_file_actions_init(&actions); status != 0)
      return std::unexpected(std::error_code(status, std::system_category()));
    int status = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Nothing but standard input, output and error reaches the game.
    if (status == 0) status = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (status == 0) status = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) return std::unexpected(std::error_code(status, std::system_category()));
    reap_later(pid);
    return {};
  }
};

}  // namespace

std::shared_ptr<Spawner> make_spawner() { return std::make_shared<PosixSpawner>(); }

}  // namespace ql::platform
