#include "lib/unicode_text.hpp"

#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"

namespace ql {
namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TrimUnicode : public ::testing::TestWithParam<TextCase> {};

TEST_P(TrimUnicode, RemovesWhiteSpaceAtBothEndsOnly) { EXPECT_EQ(trim_unicode(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, TrimUnicode,
                         ::testing::Values(TextCase{"ascii", " \t fr \r\n", "fr"},
                                           TextCase{"no_break_and_ideographic_spaces", "\u00A0\u3000fr\u2029", "fr"},
                                           TextCase{"next_line_and_ogham", "\u0085\u1680de", "de"},
                                           // U+200B and U+FEFF are format characters, not White_Space.
                                           TextCase{"zero_width_kept", "\u200Bfr\uFEFF", "\u200Bfr\uFEFF"},
                                           TextCase{"inner_blanks_kept", " a b ", "a b"},
                                           TextCase{"only_blanks", " \u2003 ", ""},
                                           TextCase{"invalid_bytes_never_trimmed", "\xA0 fr \xC2", "\xA0 fr \xC2"}),
                         ql::test::case_name);

class LowerUnicode : public ::testing::TestWithParam<TextCase> {};

TEST_P(LowerUnicode, MapsToFullLowerCase) { EXPECT_EQ(to_lower_unicode(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, LowerUnicode,
    ::testing::Values(TextCase{"ascii", "PT-BR", "pt-br"}, TextCase{"kelvin_sign_becomes_ascii_k", "\u212Ao", "ko"},
                      TextCase{"dotted_capital_i_is_two_code_points", "\u0130", "i\u0307"},
                      TextCase{"final_sigma_at_word_end", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
                      TextCase{"sigma_inside_word", "\u03A3\u039F", "\u03C3\u03BF"},
                      TextCase{"lone_sigma_is_not_final", "\u03A3", "\u03C3"},
                      TextCase{"final_sigma_before_apostrophe", "A\u03A3'", "a\u03C2'"},
                      TextCase{"sharp_s_has_no_lower_mapping", "\u00DF\u1E9E", "\u00DF\u00DF"},
                      TextCase{"cyrillic_and_deseret", "\u0416\U00010400", "\u0436\U00010428"},
                      TextCase{"invalid_bytes_kept",
                               "A\xFF"
                               "B\xC3",
                               "a\xFF"
                               "b\xC3"}),
    ql::test::case_name);

}  // namespace
}  // namespace ql
