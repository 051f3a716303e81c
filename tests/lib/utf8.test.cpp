#include "lib/utf8.hpp"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(Utf8, LossyReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", r},
      {"a\xE2\x82z", "a" + r + "z"},             // truncated three-byte sequence: one replacement
      {"\xED\xA0\x80", r + r + r},               // surrogate: lead byte valid, second out of range
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte sequence kept
      {"\xC0\xAF", r + r},                       // overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace ql
