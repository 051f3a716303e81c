// The chosen folder's rules, one table per flavour, and the installed test.
#include "commands/utils/install_dir/install_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

struct PathCase {
  std::string in;
  std::optional<std::string> out;  // nothing: invalid_path
};

void check_table(PathFlavour flavour, const std::vector<PathCase>& cases) {
  for (const auto& c : cases) {
    const auto got = normalize_install_dir(c.in, flavour);
    if (c.out) {
      ASSERT_TRUE(got) << "\"" << c.in << "\": " << got.error().message;
      EXPECT_EQ(*got, *c.out) << c.in;
    } else {
      ASSERT_FALSE(got) << "\"" << c.in << "\" gave " << *got;
      EXPECT_EQ(got.error(), app_error(ErrorKind::InvalidPath, "The folder must be an absolute path")) << c.in;
    }
  }
}

TEST(InstallPaths, WindowsRules) {
  check_table(PathFlavour::Windows, {
                                        {"  D:\\Games  ", "D:\\Games\\quillomarch"},
                                        {"D:\\Games\\QuilloMarch", "D:\\Games\\QuilloMarch"},
                                        {"D:\\Games\\quillomarch\\", "D:\\Games\\quillomarch"},
                                        {"D:\\quillomarch2", "D:\\quillomarch2\\quillomarch"},
                                        {"D:\\Games\\xquillomarch", "D:\\Games\\xquillomarch\\quillomarch"},
                                        {"C:\\", "C:\\quillomarch"},
                                        {"C:/Games", "C:\\Games\\quillomarch"},
                                        {"C:/Games/", "C:\\Games\\quillomarch"},
                                        {"C:\\Games\\..", "C:\\quillomarch"},
                                        {"D:\\x\\.\\quillomarch\\..\\quillomarch", "D:\\x\\quillomarch"},
                                        {"D:\\x\\quillomarch\\..", "D:\\x\\quillomarch"},
                                        {"C:\\..\\..\\Games\\\\", "C:\\Games\\quillomarch"},
                                        {"\\\\server\\share\\", "\\\\server\\share\\quillomarch"},
                                        {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b\\quillomarch"},
                                        {"\\\\server\\share", "\\\\server\\share\\quillomarch"},
                                        {"\\\\server\\share\\games", "\\\\server\\share\\games\\quillomarch"},
                                        {"\\\\?\\C:\\Games", "\\\\?\\C:\\Games\\quillomarch"},
                                        {"\\\\?\\C:\\", "\\\\?\\C:\\quillomarch"},
                                        {"\t\xE3\x80\x80"
                                         "E:\\x\xC2\xA0",
                                         "E:\\x\\quillomarch"},
                                        {"games", std::nullopt},
                                        {"\\games", std::nullopt},
                                        {"/games", std::nullopt},
                                        {"C:games", std::nullopt},
                                        {"C:", std::nullopt},
                                        {"", std::nullopt},
                                        {"   ", std::nullopt},
                                    });
}

// Windows opens a device for "CON" or "nul.txt" in any folder, drops a trailing dot or blank and
// refuses '*', '?' and control characters, so the game would go elsewhere than the stored folder says,
// or nowhere. A POSIX folder may carry such names.
TEST(InstallPaths, WindowsReservedOrAlteredNamesAreRefused) {
  for (const std::string in :
       {"D:\\CON", "D:\\Games\\nul.txt", "C:\\com1\\quillomarch", "C:/Games/LPT1/", "C:\\Games.\\x", "C:\\Games \\x",
        "C:\\Games\\a:b", "\\\\server\\share\\aux", "\\\\?\\C:\\prn\\x", "D:\\x\\..\\Con .log", "D:\\Games\\a*b",
        "D:\\Games?", "D:\\<x>\\y", "D:\\a|b", "D:\\\"x\"", "D:\\tab\there", "C:\\CONIN$", "C:\\Games\\conout$.txt",
        "C:\\clock$"}) {
    const auto got = normalize_install_dir(in, PathFlavour::Windows);
    ASSERT_FALSE(got) << "\"" << in << "\" gave " << *got;
    EXPECT_EQ(got.error(), app_error(ErrorKind::InvalidPath, "The folder name is not allowed on Windows")) << in;
  }
  check_table(PathFlavour::Windows, {
                                        {"D:\\Console", "D:\\Console\\quillomarch"},
                                        {"D:\\com10\\x.y", "D:\\com10\\x.y\\quillomarch"},
                                        {"D:\\nul\\..\\Games", "D:\\Games\\quillomarch"},
                                        {"\\\\?\\C:\\Games", "\\\\?\\C:\\Games\\quillomarch"},
                                    });
  check_table(PathFlavour::Posix,
              {{"/srv/CON/nul.txt", "/srv/CON/nul.txt/quillomarch"}, {"/x./y ", "/x./y/quillomarch"}});
}

TEST(InstallPaths, PosixRules) {
  check_table(PathFlavour::Posix, {
                                      {"  /srv/games ", "/srv/games/quillomarch"},
                                      {"/srv/QUILLOMARCH", "/srv/QUILLOMARCH"},
                                      {"/srv/quillomarch/", "/srv/quillomarch"},
                                      {"/srv/quillomarch2", "/srv/quillomarch2/quillomarch"},
                                      {"/", "/quillomarch"},
                                      {"/srv/games/", "/srv/games/quillomarch"},
                                      {"/srv/.", "/srv/quillomarch"},
                                      {"/x/./quillomarch/../quillomarch", "/x/quillomarch"},
                                      {"/x/quillomarch/..", "/x/quillomarch"},
                                      {"//srv//games///", "/srv/games/quillomarch"},
                                      {"/../..", "/quillomarch"},
                                      {"/srv/a/../../..", "/quillomarch"},
                                      {"/srv/a\\quillomarch", "/srv/a\\quillomarch/quillomarch"},
                                      {"games", std::nullopt},
                                      {"./games", std::nullopt},
                                      {"C:\\Games", std::nullopt},
                                      {"~/games", std::nullopt},
                                      {"", std::nullopt},
                                      {" \n", std::nullopt},
                                  });
}

TEST(InstallPaths, OnlyARegularFileNamedGameExeCountsAsInstalled) {
  test::TempDir tmp;
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool installed;
  };
  const std::vector<Case> cases = {
      {"file", [](const fs::path& d) { std::ofstream(d / "game.exe") << "x"; }, true},
      {"empty file", [](const fs::path& d) { std::ofstream(d / "game.exe"); }, true},
      {"link to a file",
       [](const fs::path& d) {
         std::ofstream(d / "real") << "x";
         fs::create_symlink(d / "real", d / "game.exe");
       },
       true},
      {"folder", [](const fs::path& d) { fs::create_directory(d / "game.exe"); }, false},
      {"dangling link", [](const fs::path& d) { fs::create_symlink(d / "missing", d / "game.exe"); }, false},
      {"other name", [](const fs::path& d) { std::ofstream(d / "Game.exe") << "x"; }, false},
      {"nothing", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    const fs::path dir = tmp.path() / c.name;
    fs::create_directories(dir);
    c.make(dir);
    EXPECT_EQ(has_game_executable(dir), c.installed) << c.name;
  }
  EXPECT_FALSE(has_game_executable(tmp.path() / "no such folder"));
}

}  // namespace
}  // namespace ql
