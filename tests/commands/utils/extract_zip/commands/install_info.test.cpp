// get_install_info: the installed version from "meta.txt", and whether the game is there.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "tests/commands/utils/install_fixture.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

using InstallInfo = test::InstallTest;

TEST_F(InstallInfo, ReadsMetaTxtVersions) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nothing: no meta.txt
    bool game;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"version with CRLF", "1.2.3\r\n", true, R"({"installed":true,"version":"1.2.3"})"},
      {"blanks around", " \t2.0.0 \xC2\xA0", true, R"({"installed":true,"version":"2.0.0"})"},
      {"only white space", " \r\n\t", true, R"({"installed":true,"version":null})"},
      {"empty", "", true, R"({"installed":true,"version":null})"},
      {"not UTF-8", "1.0\xFF", true, R"({"installed":true,"version":null})"},
      {"missing", std::nullopt, true, R"({"installed":true,"version":null})"},
      {"extracting, no game yet", "0.0.0", false, R"({"installed":false,"version":"0.0.0"})"},
  };
  for (const auto& c : cases) {
    fs::remove_all(default_base());
    fs::create_directories(default_base() / "stable");
    if (c.game) std::ofstream(default_base() / "stable" / "game.exe") << "x";
    if (c.content) std::ofstream(default_base() / "stable" / "meta.txt", std::ios::binary) << *c.content;
    const auto info = get_install_info(*app, "stable");
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->dump(), c.answer) << c.name;
  }
  fs::remove(default_base() / "stable" / "meta.txt");
  fs::create_directory(default_base() / "stable" / "meta.txt");  // a folder in the file's place
  EXPECT_EQ(get_install_info(*app, "stable")->dump(), R"({"installed":false,"version":null})");
}

TEST_F(InstallInfo, RefusesUnknownEnvironments) {
  for (const std::string env : {"Stable", " beta", "", "alpha"})
    EXPECT_EQ(get_install_info(*app, env).error(), app_error(ErrorKind::InvalidEnv, "Unknown environment")) << env;
}

}  // namespace
}  // namespace ql
