#include <windows.h>

#include <gtest/gtest.h>

#include "lib/env.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql::platform::windows {
namespace {

struct EnvCase {
  const wchar_t* value;  // nullptr: the variable is removed
  std::optional<std::string> expected;
};

TEST(WindowsEnv, ValuesAreUtf8AndInvalidUtf16CountsAsUnset) {
  const EnvCase cases[] = {
      {L"plain", "plain"},
      {L"", ""},
      {L"C:\\Users\\Zo\u00eb\\AppData", "C:\\Users\\Zo\xc3\xab\\AppData"},
      {L"\U0001F3AE pad", "\xf0\x9f\x8e\xae pad"},
      {L"bad \xD800 high", std::nullopt},
      {L"bad \xDC00 low", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? to_utf8_lossy(c.value) : "(removed)");
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QL_TEST_VALUE", c.value));
    EXPECT_EQ(process_env().get("QL_TEST_VALUE"), c.expected);
  }
}

TEST(WindowsEnv, LongValuesAreReadWhole) {
  const std::wstring value(32000, L'x');  // near the system's limit of 32767 characters
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QL_TEST_LONG", value.c_str()));
  EXPECT_EQ(process_env().get("QL_TEST_LONG"), std::string(32000, 'x'));
}

TEST(WindowsEnv, NamesThatCannotBeVariablesAreUnset) {
  EXPECT_EQ(process_env().get("QL\xff"), std::nullopt);
  EXPECT_EQ(process_env().get(std::string("PATH\0X", 6)), std::nullopt);
}

struct WideCase {
  std::string utf8;
  std::optional<std::wstring> wide;
};

TEST(WindowsText, ConversionsAreStrictBothWays) {
  const WideCase cases[] = {
      {"", L""},
      {"abc", L"abc"},
      {"\xc3\xa9t\xc3\xa9", L"\u00e9t\u00e9"},
      {"\xe2\x82\xac", L"\u20ac"},
      {"\xf0\x9f\x8e\xae", L"\U0001F3AE"},
      {"\xc3", std::nullopt},          // cut sequence
      {"\xed\xa0\x80", std::nullopt},  // an encoded surrogate
      {"\xc0\xaf", std::nullopt},      // overlong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(to_wide(c.utf8), c.wide);
    if (c.wide) {
      EXPECT_EQ(to_utf8(*c.wide), c.utf8);
    }
  }
  EXPECT_EQ(to_utf8(std::wstring(L"a\xD83C")), std::nullopt);
  EXPECT_EQ(to_utf8_lossy(std::wstring(L"a\xD83C"
                                       L"b")),
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace ql::platform::windows
