// The one conversion between UTF-8 text and paths.
#include "lib/path_text.hpp"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(PathText, NativeNamesAreTheDecodedText) {
#ifdef _WIN32
  EXPECT_EQ(path_from_utf8("C:\\Users\\Zo\xC3\xA9").native(), L"C:\\Users\\Zo\u00E9");
  EXPECT_EQ(path_from_utf8("\xE3\x82\xB2\xF0\x9F\x8E\xAE").native(), L"\u30B2\U0001F3AE");
  // Text that is not UTF-8 cannot name a Windows file: each fault becomes U+FFFD.
  EXPECT_EQ(path_from_utf8("a\xFFz").native(), L"a\uFFFDz");
  EXPECT_EQ(path_to_utf8(std::filesystem::path(std::wstring{L'a', wchar_t(0xD800), L'z'})), "a\xEF\xBF\xBDz");
  EXPECT_EQ(path_to_utf8(std::filesystem::path(L"C:\\Users\\Zo\u00E9")), "C:\\Users\\Zo\xC3\xA9");
#else
  EXPECT_EQ(path_from_utf8("/home/Zo\xC3\xA9").native(), "/home/Zo\xC3\xA9");
  // Linux names are bytes: a name that is not UTF-8 is kept as given, and shown with U+FFFD.
  EXPECT_EQ(path_from_utf8("a\xFFz").native(), "a\xFFz");
  EXPECT_EQ(path_to_utf8(std::filesystem::path("a\xFFz")), "a\xEF\xBF\xBDz");
#endif
}

TEST(PathText, TextRoundTrips) {
  for (const std::string text : {"", "plain", "Zo\xC3\xA9", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", "\xF0\x9F\x8E\xAE"})
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text) << text;
}

}  // namespace
}  // namespace ql
