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

TEST(Utf8, APrefixNeverSplitsASequence) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"short", 10, "short"},
      {"exactly", 7, "exactly"},
      {"abcdef", 3, "abc"},
      {"", 0, ""},
      {"a", 0, ""},
      {"a\xC3\xA9", 2, "a"},  // the two-byte sequence would be cut after its lead
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // a three-byte sequence cut inside is left out whole
      {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC"},
      {"x\xF0\x9F\x98\x80", 4, "x"},  // four bytes
      {"x\xF0\x9F\x98\x80", 5, "x\xF0\x9F\x98\x80"},
      {"ab\xFF\xFF"
       "cd",
       3, "ab\xFF"},           // ill-formed bytes count one by one
      {"a\xE2\x82z", 2, "a"},  // a truncated sequence is one piece, as the lossy reader sees it
  };
  for (const auto& c : cases) {
    const std::string_view cut = utf8_prefix(c.in, c.max);
    EXPECT_EQ(cut, c.out) << c.in << " at " << c.max;
    EXPECT_LE(cut.size(), c.max);
  }
}

TEST(Utf8, Utf16LengthCountsAPairAboveTheBasicPlane) {
  const struct {
    std::string_view in;
    std::size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"Zo\xC3\xA9", 3},
      {"\xE2\x82\xAC", 1},
      {"x\xF0\x9F\x98\x80", 3},  // one code point, two units
      {"a\xFF\xFE"
       "b",
       4},               // each invalid byte one U+FFFD
      {"a\xE2\x82", 2},  // a truncated sequence one U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.in), c.units) << c.in;
}

}  // namespace
}  // namespace ql
