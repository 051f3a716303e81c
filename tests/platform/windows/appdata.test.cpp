// The settings folder's variable on Windows: the system's own value stays; without one, the roaming
// folder the system names, which the profile may have redirected (not one built from USERPROFILE).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/appdata_default.hpp"
#include "lib/path_text.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

// The roaming folder as the prefix's session names it.
std::string session_roaming_folder() {
  wchar_t value[32768];
  const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", value, 32768);
  EXPECT_GT(length, 0u) << "the profile names its roaming folder";
  return path_to_utf8(fs::path(std::wstring(value, length)));
}

TEST(AppdataDefault, TheSystemsRoamingFolderWhenNotAnAbsolutePath) {
  using Vars = std::map<std::string, std::string, std::less<>>;
  const std::string roaming = session_roaming_folder();
  struct Case {
    Vars vars;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{"APPDATA", "C:\\Users\\p\\AppData\\Roaming"}, {"USERPROFILE", "C:\\Users\\q"}}, std::nullopt},
      {{{"USERPROFILE", "C:\\Users\\p"}}, roaming},
      {{{"APPDATA", ""}, {"USERPROFILE", "C:\\Users\\Zo\xc3\xab"}}, roaming},
      {{{"APPDATA", "relative\\dir"}, {"USERPROFILE", "D:\\p"}}, roaming},
      {{{"XDG_CONFIG_HOME", "C:\\xdg"}, {"HOME", "C:\\home"}}, roaming},
      {{}, roaming},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appdata_default(MapEnv(c.vars)), c.expected) << (c.expected ? *c.expected : "none");
  }
}

// A roaming folder the profile redirects (the user's "User Shell Folders" setting, as folder
// redirection writes it) is the one the settings go to.
TEST(AppdataDefault, ARedirectedRoamingFolderIsFollowed) {
  const fs::path redirected = fs::temp_directory_path() / L"redirected R\u00f6aming";
  fs::create_directories(redirected);
  constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                              nullptr),
            ERROR_SUCCESS);
  std::vector<wchar_t> old(32768);
  DWORD old_type = 0, old_size = static_cast<DWORD>(old.size() * sizeof(wchar_t));
  const bool had = ::RegQueryValueExW(key, L"AppData", nullptr, &old_type, reinterpret_cast<BYTE*>(old.data()),
                                      &old_size) == ERROR_SUCCESS;
  const std::wstring value = redirected.native();
  ASSERT_EQ(::RegSetValueExW(key, L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);

  const auto chosen =
      appdata_default(MapEnv(std::map<std::string, std::string, std::less<>>{{"USERPROFILE", "C:\\Users\\p"}}));

  if (had)
    ::RegSetValueExW(key, L"AppData", 0, old_type, reinterpret_cast<const BYTE*>(old.data()), old_size);
  else
    ::RegDeleteValueW(key, L"AppData");
  ::RegCloseKey(key);
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(fs::equivalent(path_from_utf8(*chosen), redirected)) << *chosen;
}

}  // namespace
}  // namespace ql
