// Keys and signatures made by Debian's minisign (the Linux build).
#include "signing.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace ql::test {
namespace {

void run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), QL_MINISIGN);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot run minisign (" QL_MINISIGN "); scripts/bootstrap installs it");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("minisign " + arguments[1] + " failed");
}

}  // namespace

KeyPair make_key_pair(const std::filesystem::path& folder, const std::string& name) {
  KeyPair pair{folder / (name + ".key"), {}};
  const auto public_file = folder / (name + ".pub");
  run({"-G", "-W", "-f", "-p", public_file.string(), "-s", pair.secret_key.string()});
  pair.pubkey = base64(read_bytes(public_file));
  return pair;
}

std::string sign_file(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted_comment,
                      bool legacy) {
  const auto signature = file.string() + ".minisig";
  std::vector<std::string> arguments{"-S",      "-s", key.secret_key.string(), "-m", file.string(), "-x",
                                     signature, "-t", trusted_comment};
  if (legacy) arguments.push_back("-l");
  run(arguments);
  return base64(read_bytes(signature));
}

}  // namespace ql::test
