/*
 * Checks roaming_app_data_dir against a map of environment values. An absolute XDG_DATA_HOME wins;
 * otherwise an absolute HOME gives HOME/.local/share, and anything else fails with
 * LauncherErrc::unknown_path.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "lib/launcher_error.hpp"

namespace ql::platform {
namespace {

TEST(KnownFolders, RoamingAppData) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> folder;  // nothing: "unknown path"
  };
  // An empty or relative XDG_DATA_HOME is ignored, and an empty or relative HOME counts as
  // missing.
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/p"}}, "/data"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/p"}}, "/home/p/.local/share"},
      {{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/p"}}, "/home/p/.local/share"},
      {{{"HOME", "/home/p"}}, "/home/p/.local/share"},
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "home"}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto folder = roaming_app_data_dir(MapEnv(c.env));
    if (c.folder) {
      ASSERT_TRUE(folder) << *c.folder;
      EXPECT_EQ(*folder, std::filesystem::path(*c.folder));
    } else {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error(), LauncherErrc::unknown_path);
      EXPECT_EQ(folder.error().message(), "unknown path");
    }
  }
}

}  // namespace
}  // namespace ql::platform
