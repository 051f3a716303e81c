/*
 * Linux side of self-update and relaunch: updates replace the executable and restart, with no
 * package installer. The executable's path and the arguments come from /proc/self. restart_as
 * replaces the process image through execv, and start_program spawns a program in a session of its
 * own without waiting for it.
 */
#include "platform/self_process.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <system_error>

#include "lib/fd.hpp"
#include "lib/launcher_error.hpp"

extern char** environ;

namespace ql::platform {

UpdateStyle update_style() { return UpdateStyle::ReplaceAndRestart; }

// Empty, since this update style runs no installer.
std::filesystem::path package_installer() { return {}; }

std::expected<std::filesystem::path, std::error_code> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error);
  // Once the file has been replaced the kernel names the old one "<path> (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = path.string();
  // "/x/launcher (deleted)" becomes "/x/launcher", the path where the new file now lies.
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

std::expected<std::vector<std::string>, std::error_code> current_arguments() {
  auto fd = open_fd("/proc/self/cmdline", {Access::Read});
  if (!fd) return std::unexpected(fd.error());
  std::string text;
  std::byte buffer[4096];
  // cmdline gives no size up front, so it is read to end of file.
  for (;;) {
    auto got = read_some(*fd, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    text.append(reinterpret_cast<const char*>(buffer), *got);
  }
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Arguments are separated by NUL bytes with one at the end: "a\0b\0" gives "a" and "b" and no
  // trailing empty argument.
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    arguments.emplace_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (arguments.empty()) return std::unexpected(make_error_code(LauncherErrc::no_arguments));
  return arguments;
}

// Returns only when execv fails, with its errno; `arguments` supplies argv[0] itself.
std::error_code restart_as(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Buffered output is flushed first, because execv throws away the process's stdio buffers.
  std::fflush(nullptr);
  execv(program.c_str(), argv.data());
  return {errno, std::system_category()};
}

}  // namespace ql::platform

namespace ql::platform {

// Unlike restart_as, argv[0] is the program path with `arguments` after it; the child inherits the
// launcher's environment.
std::expected<void, std::error_code> start_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // A session of its own, so that the launcher's ending does not take it along.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number instead of setting errno.
  if (failed != 0) return std::unexpected(std::error_code(failed, std::system_category()));
  return {};
}

}  // namespace ql::platform
