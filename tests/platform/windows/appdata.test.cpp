// The settings folder's variable on Windows: the system's own value stays; without one, the roaming
// folder of the user's profile.
#include <gtest/gtest.h>

#include "lib/appdata_default.hpp"

namespace ql {
namespace {

TEST(AppdataDefault, RoamingFolderOfTheProfileWhenNotAnAbsolutePath) {
  using Vars = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Vars vars;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{"APPDATA", "C:\\Users\\p\\AppData\\Roaming"}, {"USERPROFILE", "C:\\Users\\q"}}, std::nullopt},
      {{{"USERPROFILE", "C:\\Users\\p"}}, "C:\\Users\\p\\AppData\\Roaming"},
      {{{"APPDATA", ""}, {"USERPROFILE", "C:\\Users\\Zo\xc3\xab"}}, "C:\\Users\\Zo\xc3\xab\\AppData\\Roaming"},
      {{{"APPDATA", "relative\\dir"}, {"USERPROFILE", "D:\\p"}}, "D:\\p\\AppData\\Roaming"},
      // Linux's variables name nothing here.
      {{{"XDG_CONFIG_HOME", "C:\\xdg"}, {"HOME", "C:\\home"}}, std::nullopt},
      {{{"USERPROFILE", "relative"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appdata_default(MapEnv(c.vars)), c.expected) << (c.expected ? *c.expected : "none");
  }
}

}  // namespace
}  // namespace ql
