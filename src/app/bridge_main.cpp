// quillomarch-bridge --listen 127.0.0.1:<port> [--config FILE] [--stop-when-stdin-closes]
// quillomarch-bridge --list-commands   (prints each command table row name on its own line)
// quillomarch-bridge --list-events     (prints each event name the back end sends, one per line)
// quillomarch-bridge --list-permissions   (prints each plugin command the page may call, by full name)
// Test builds only: serves the launcher's page and its command bridge to a browser on loopback.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "app/process_settings.hpp"
#include "app/startup.hpp"
#include "lib/event_names.hpp"
#include "platform/self_process.hpp"
#include "shell/bridge/bridge_host.hpp"
#include "shell/permissions.hpp"

int main(int argc, char** argv) {
  // The page's command catalogue is checked against these names.
  if (argc == 2 && std::string_view(argv[1]) == "--list-commands") {
    for (const auto& row : ql::command_table())
      std::printf("%.*s\n", static_cast<int>(row.name.size()), row.name.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // ... and the page's event table against these.
  if (argc == 2 && std::string_view(argv[1]) == "--list-events") {
    for (std::string_view name : ql::event::kEventNames)
      std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // The page's plugin commands are checked against the permission list's grants.
  if (argc == 2 && std::string_view(argv[1]) == "--list-permissions") {
    for (const auto& [name, grants] : ql::shell::page_permissions().allowed)
      if (!grants.empty()) std::printf("%s\n", name.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  ql::RunSettings settings = ql::process_run_settings();  // first: before any thread exists

  // The arguments as UTF-8: Windows's narrow argv is in the ANSI code page, which cannot hold every path.
  auto arguments = ql::platform::current_arguments();
  if (!arguments) {
    std::fprintf(stderr, "quillomarch-bridge: cannot read the process's arguments: %s\n",
                 arguments.error().message().c_str());
    return 1;
  }
  auto config = ql::bridge::parse_command_line(std::vector<std::string>(arguments->begin() + 1, arguments->end()));
  if (!config) {
    std::fprintf(stderr,
                 "quillomarch-bridge: %s\nusage: quillomarch-bridge --listen 127.0.0.1:<port> [--config FILE] "
                 "[--stop-when-stdin-closes]\n",
                 config.error().c_str());
    return 2;
  }

  // Standard output carries the one "bridge listening" line; every other log line of the launcher goes
  // to standard error.
#ifdef _WIN32
  // Binary: the line ends in "\n" alone, as on Linux.
  const int announce_fd = _dup(_fileno(stdout));
  if (announce_fd >= 0) _setmode(announce_fd, _O_BINARY);
  std::FILE* announce = announce_fd >= 0 ? _fdopen(announce_fd, "wb") : nullptr;
  if (!announce || _dup2(_fileno(stderr), _fileno(stdout)) < 0) {
#else
  const int announce_fd = dup(STDOUT_FILENO);
  std::FILE* announce = announce_fd >= 0 ? fdopen(announce_fd, "w") : nullptr;
  if (!announce || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
#endif
    std::fprintf(stderr, "quillomarch-bridge: cannot set up standard output\n");
    return 1;
  }

  // The product's folders and environment (tests point APPDATA and XDG_DATA_HOME at their own), with the
  // config's URLs, timings and pads.
  ql::bridge::BridgeHost host(std::move(*config), std::move(settings), announce);
  const int code = ql::run(host);
  std::fflush(nullptr);
  _exit(code);  // no static destructors: detached tasks may still run
}
