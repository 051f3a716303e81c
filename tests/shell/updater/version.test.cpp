// The updater's one version parser: semantic versions, with or without a leading "v".
#include "shell/updater/version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ql::shell::updater {
namespace {

TEST(SemVer, Parse) {
  struct Case {
    std::string text;
    std::optional<SemVer> version;
    LeadingV leading_v = LeadingV::Refused;
  };
  const std::vector<Case> cases = {
      {"0.7.1", SemVer{0, 7, 1, "", ""}},
      {"10.20.30", SemVer{10, 20, 30, "", ""}},
      {"1.0.0-beta.2", SemVer{1, 0, 0, "beta.2", ""}},
      {"1.0.0-rc.1+build.5", SemVer{1, 0, 0, "rc.1", "build.5"}},
      {"1.0.0+001", SemVer{1, 0, 0, "", "001"}},
      {"1.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-a..b", std::nullopt},
      {"1.0.0 ", std::nullopt},
      {"1.-1.0", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
      {"v0.7.2", std::nullopt},
      {"v0.7.2", SemVer{0, 7, 2, "", ""}, LeadingV::Allowed},
      {"0.7.2", SemVer{0, 7, 2, "", ""}, LeadingV::Allowed},
      {"vv0.7.2", std::nullopt, LeadingV::Allowed},
      {"V0.7.2", std::nullopt, LeadingV::Allowed},
      {"v01.7.2", std::nullopt, LeadingV::Allowed},
  };
  for (const auto& c : cases) {
    auto parsed = parse_version(c.text, c.leading_v);
    EXPECT_EQ(parsed.has_value(), c.version.has_value()) << c.text;
    if (parsed && c.version) {
      EXPECT_EQ(*parsed, *c.version) << c.text;
    }
    if (!parsed) {
      EXPECT_EQ(parsed.error(), "not a semantic version: \"" + c.text + "\"");
    }
  }
}

}  // namespace
}  // namespace ql::shell::updater
