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

namespace ql {
namespace {

// Long Win32 paths get the extended-length form, normalised first since that form turns the system's
// own normalisation off; short ones, and those the system takes as given, stay as they are.
TEST(ExtendedLengthPath, LongPathsGetThePrefixInNormalForm) {
  const std::wstring deep =
      std::wstring(100, L'd') + L"\\" + std::wstring(100, L'e') + L"\\" + std::wstring(60, L'f');  // 262 characters
  const std::wstring current = L"C:\\Games\\Quillomarch";
  const struct {
    const char* what;
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {"short drive path", L"C:\\Games\\game.exe", L"C:\\Games\\game.exe"},
      {"short relative path", L"game\\..\\x", L"game\\..\\x"},
      {"drive", L"C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {"forward slashes and repeats", L"C:/a//b/" + deep, L"\\\\?\\C:\\a\\b\\" + deep},
      {"dot components", L"C:\\a\\.\\b\\..\\" + deep, L"\\\\?\\C:\\a\\" + deep},
      {"dot-dot stops at the root", L"C:\\..\\..\\" + deep, L"\\\\?\\C:\\" + deep},
      {"UNC", L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
      {"UNC with slashes, dot-dot stops at the share", L"//server/share/../" + deep,
       L"\\\\?\\UNC\\server\\share\\" + deep},
      {"relative", deep, L"\\\\?\\C:\\Games\\Quillomarch\\" + deep},
      {"relative with dot-dot", L"..\\" + deep, L"\\\\?\\C:\\Games\\" + deep},
      {"root-relative", L"\\" + deep, L"\\\\?\\C:\\" + deep},
      {"drive-relative on the current drive", L"c:" + deep, L"\\\\?\\C:\\Games\\Quillomarch\\" + deep},
      {"drive-relative on another drive", L"D:" + deep, L"D:" + deep},
      {"trailing dots and spaces of the last name", L"C:\\" + deep + L"\\name. .", L"\\\\?\\C:\\" + deep + L"\\name"},
      {"a trailing separator keeps them", L"C:\\" + deep + L"\\name.\\", L"\\\\?\\C:\\" + deep + L"\\name."},
      {"already extended", L"\\\\?\\C:\\a\\..\\" + deep, L"\\\\?\\C:\\a\\..\\" + deep},
      {"extended UNC", L"\\\\?\\UNC\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
      {"device path", L"\\\\.\\pipe\\" + deep, L"\\\\.\\pipe\\" + deep},
      {"NT path", L"\\??\\C:\\" + deep, L"\\??\\C:\\" + deep},
      {"a share without a server name", L"\\\\\\" + deep, L"\\\\\\" + deep},
  };
  for (const auto& c : cases) EXPECT_EQ(extended_length_path(c.path, current), c.expected) << c.what;
}

// The current folder counts only for a relative path, and may itself be in the extended form; a short
// path made long by it gets the prefix too.
TEST(ExtendedLengthPath, TheCurrentFolderMakesARelativePathAbsolute) {
  const std::wstring long_current = L"\\\\?\\UNC\\server\\share\\" + std::wstring(240, L'c');
  EXPECT_EQ(extended_length_path(L"x\\y", long_current),
            L"\\\\?\\UNC\\server\\share\\" + std::wstring(240, L'c') + L"\\x\\y");
  EXPECT_EQ(extended_length_path(L"\\x", long_current), L"\\x");  // short from the share's root
  EXPECT_EQ(extended_length_path(std::wstring(300, L'r'), L""), std::wstring(300, L'r'));
  EXPECT_EQ(extended_length_path(std::wstring(300, L'r'), L"relative"), std::wstring(300, L'r'));
  const std::wstring at_limit = L"C:\\" + std::wstring(kExtendedPathFrom - 4, L'x');
  EXPECT_EQ(extended_length_path(at_limit, L""), at_limit);
  EXPECT_EQ(extended_length_path(at_limit + L"y", L""), L"\\\\?\\" + at_limit + L"y");
}

}  // namespace
}  // namespace ql
