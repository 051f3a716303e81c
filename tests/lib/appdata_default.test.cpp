/*
 * Tests appdata_default, which proposes an APPDATA value only when the current one is missing,
 * empty or relative. It picks XDG_CONFIG_HOME if that is absolute, else HOME plus "/.config" if
 * HOME is absolute, else nothing. An absolute APPDATA always gives nothing.
 */
#include "lib/appdata_default.hpp"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(AppdataDefault, SetOnlyWhenNotAnAbsolutePath) {
  using Vars = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Vars vars;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{"APPDATA", "/data/roaming"}, {"HOME", "/home/p"}}, std::nullopt},
      {{{"HOME", "/home/p"}}, "/home/p/.config"},
      {{{"APPDATA", ""}, {"HOME", "/home/p"}}, "/home/p/.config"},
      {{{"APPDATA", "relative/dir"}, {"XDG_CONFIG_HOME", "/xdg"}}, "/xdg"},
      {{{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/p"}}, "/xdg"},
      {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/p"}}, "/home/p/.config"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/p"}}, "/home/p/.config"},
      {{{"HOME", "relative"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appdata_default(MapEnv(c.vars)), c.expected) << (c.expected ? *c.expected : "none");
  }
}

}  // namespace
}  // namespace ql
