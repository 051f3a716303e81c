#include "fixtures.hpp"
#include "lib/decimal.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifndef _WIN32
extern char** environ;
#endif

namespace ql::test {

#ifdef _WIN32
// The tools are the Linux bootstrap's: the cases that need them are left out of the Windows run.
void run_tool(const std::string& program, const std::vector<std::string>&, const std::filesystem::path&) {
  throw std::runtime_error(program + " is a tool of the Linux test machine");
}
#else
void run_tool(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  // The output goes to a file outside `cwd`, so that a tool packing its working folder never sees it.
  std::string log_name = (std::filesystem::temp_directory_path() / "ql-tool-XXXXXX").string();
  const int log_fd = ::mkstemp(log_name.data());
  if (log_fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(log_fd);
  const std::filesystem::path log = log_name;
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error(program + " could not be started (" + ql::decimal(rc) +
                             "); scripts/bootstrap installs it");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(log);
  const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(log);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(program + " failed:\n" + output);
  }
}
#endif

std::string sample_bytes(std::size_t text_size, unsigned seed) {
  static constexpr const char* kWords[] = {"quill", "march ", "level", "\n", "sprite ", "shader;", "0.97 ", "tile"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < text_size) out += kWords[rng() % 8];
  std::string noise(20000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng() & 0xFF);
  out += noise;
  out += std::string(25000, 'a');
  out += noise;  // 45000 bytes back: beyond deflate's window, inside deflate64's
  return out;
}

std::set<std::string> list_tree(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    auto rel = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory() && !entry.is_symlink()) rel += '/';
    out.insert(rel);
  }
  return out;
}

}  // namespace ql::test
