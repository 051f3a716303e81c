// A second launcher process over the same folders as the test's: it runs one installation command
// with its own operation flags and prints the answer as one line ("ok", or the error's JSON).
//
//   ql_install_peer download|uninstall|move APPDATA DATA_DIR [MOVE_TARGET]
#include <iostream>
#include <memory>
#include <string>

#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "commands/utils/install_dir/install_dir.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_platform.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: ql_install_peer download|uninstall|move APPDATA DATA_DIR [MOVE_TARGET]\n";
    return 2;
  }
  const std::string command = argv[1];
  auto app = std::make_shared<ql::test::FakeApp>();
  app->env_vars().set("APPDATA", argv[2]);
  app->set_app_data_dir(std::filesystem::path(argv[3]));
  // Only what stands in this process's way matters here: no game runs, and the other launcher keeps
  // its lock for as long as the test wants, so a short wait is enough.
  app->capabilities().processes = std::make_shared<ql::test::ScriptedProcessTable>();
  app->timings_mut().install_lock_wait = ql::Millis(100);

  ql::Result<void> answer;
  if (command == "download") {
    answer = ql::download(*app, "stable", "/games/archive/release.zip", "1.0.0", std::nullopt);
  } else if (command == "uninstall") {
    answer = ql::uninstall_game(*app, "stable");
  } else if (command == "move" && argc >= 5) {
    auto moved = ql::set_install_dir(*app, std::string(argv[4]));
    if (!moved) answer = std::unexpected(std::move(moved.error()));
  } else {
    std::cerr << "unknown command " << command << "\n";
    return 2;
  }
  std::cout << (answer ? std::string("ok") : ql::serialize_app_error(answer.error()).dump()) << std::endl;
  return 0;
}
