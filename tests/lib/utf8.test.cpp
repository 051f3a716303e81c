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

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  1.2.3\r\n", "1.2.3"},
      {"\xC2\xA0v\xE3\x80\x80", "v"},  // no-break space, ideographic space
      {"\xE2\x80\xA8"
       "a b\xE2\x80\x83",
       "a b"},                             // line separator, em space; the inner blank stays
      {"\xC2\x85x\xC2\x85", "x"},          // next line
      {"\x85x", "\x85x"},                  // a lone continuation byte is not white space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space has no White_Space property
      {"\xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ql
