#include "lib/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ql {
namespace {

TEST(Ascii, CaseBlindComparesFoldOnlyAsciiLetters) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"RUBYW.EXE", "rubyw.exe", true},
      {"x64", "X64", true},
      {"", "", true},
      {"rubyw.exe ", "rubyw.exe", false},
      {"rubyw", "rubyw.exe", false},
      {"\xC3\x89.exe", "\xC3\xA9.exe", false},  // "É" and "é": not ASCII, never folded
      {"[", "{", false},                        // 0x5B and 0x7B differ by the case bit but are no letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii::equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii::equal_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }

  EXPECT_TRUE(ascii::starts_with_ignoring_case("HTTPS://host/", "https://"));
  EXPECT_TRUE(ascii::starts_with_ignoring_case("Content-Length: 5", "content-length:"));
  EXPECT_TRUE(ascii::starts_with_ignoring_case("anything", ""));
  EXPECT_FALSE(ascii::starts_with_ignoring_case("http://host/", "https://"));
  EXPECT_FALSE(ascii::starts_with_ignoring_case("https:/", "https://"));
}

TEST(Ascii, TrimsTakeTheirOwnBlanksFromBothEndsOnly) {
  struct Case {
    std::string in;
    std::string trim;        // spaces, tabs and line ends
    std::string trim_space;  // the C locale's white space: vertical tabs and form feeds too
  };
  const std::vector<Case> cases = {
      {" \t a  b \r\n", "a  b", "a  b"},
      {"\va\f", "\va\f", "a"},
      {"\v \f", "\v \f", ""},
      {" \t\r\n", "", ""},
      {"", "", ""},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break spaces are not ASCII blanks
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii::trim(c.in), c.trim) << c.in;
    EXPECT_EQ(ascii::trim_space(c.in), c.trim_space) << c.in;
  }
}

}  // namespace
}  // namespace ql
