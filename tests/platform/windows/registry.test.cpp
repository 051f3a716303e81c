#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/windows/adapter_sources.hpp"
#include "platform/windows/registry.hpp"
#include "platform/windows/user_gpu_preferences.hpp"

namespace ql::platform::windows {
namespace {

constexpr std::string_view kPrefs = kUserGpuPreferencesKey;

RegistryKey prefs_key() {
  auto key = RegistryKey::create(RegistryRoot::CurrentUser, kPrefs);
  EXPECT_TRUE(key) << key.error().message();
  return std::move(*key);
}

TEST(WindowsRegistry, StringsAndQwordsRoundTrip) {
  auto key = RegistryKey::create(RegistryRoot::CurrentUser, "Software\\QlTest\\RoundTrip");
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->write_string("C:\\Jeux\\Zo\xc3\xab\\game.exe", "GpuPreference=1;"));
  EXPECT_FALSE(key->write_qword("size", 0x1'0000'0000ull));
  EXPECT_EQ(key->read_string("C:\\Jeux\\Zo\xc3\xab\\game.exe"), "GpuPreference=1;");
  EXPECT_EQ(key->read_qword("size"), 0x1'0000'0000ull);
  EXPECT_EQ(key->read_string("size"), std::nullopt) << "a number is not a string";
  EXPECT_EQ(key->read_qword("C:\\Jeux\\Zo\xc3\xab\\game.exe"), std::nullopt);
  EXPECT_EQ(key->read_string("missing"), std::nullopt);
  EXPECT_TRUE(key->write_string("bad\xff", "x")) << "names that are not UTF-8 are refused";
  EXPECT_FALSE(remove_registry_tree(RegistryRoot::CurrentUser, "Software\\QlTest\\RoundTrip"));
}

struct WalkCase {
  const char* what;
  std::uint32_t count;                             // what the key reports
  std::vector<std::pair<DWORD, std::wstring>> at;  // the answer per index; past the end: the last again
  std::vector<std::string> names;
  std::uint32_t asked;
};

TEST(WindowsRegistry, TheSubkeyWalkEndsAtTheReportedCountOrOnAnErrorButMoreData) {
  const WalkCase cases[] = {
      {"every index answers", 3, {{ERROR_SUCCESS, L"0000"}}, {"0000", "0000", "0000"}, 3},
      {"an error that never clears", 1'000'000, {{ERROR_SUCCESS, L"0000"}, {ERROR_ACCESS_DENIED, L""}}, {"0000"}, 2},
      {"a name too long is skipped",
       3,
       {{ERROR_SUCCESS, L"0000"}, {ERROR_MORE_DATA, L""}, {ERROR_SUCCESS, L"0002"}},
       {"0000", "0002"},
       3},
      {"the key lost subkeys meanwhile", 5, {{ERROR_SUCCESS, L"0000"}, {ERROR_NO_MORE_ITEMS, L""}}, {"0000"}, 2},
      {"a name that is not UTF-16",
       2,
       {{ERROR_SUCCESS, std::wstring(L"0\xD800")}, {ERROR_SUCCESS, L"0001"}},
       {"0001"},
       2},
      {"no subkeys", 0, {{ERROR_SUCCESS, L"0000"}}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint32_t asked = 0;
    const auto names = walk_subkeys(c.count, [&](std::uint32_t index) {
      ++asked;
      const auto& [status, name] = c.at[std::min<std::size_t>(index, c.at.size() - 1)];
      return SubkeyAt{status, name};
    });
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(WindowsRegistry, SubkeyNamesAreTheKeysOwnInIndexOrder) {
  const std::string root = "Software\\QlTest\\Walk";
  remove_registry_tree(RegistryRoot::CurrentUser, root);
  for (const char* name : {"0001", "Zo\xc3\xab", "0000"})
    ASSERT_TRUE(RegistryKey::create(RegistryRoot::CurrentUser, root + "\\" + name));
  auto key = RegistryKey::open(RegistryRoot::CurrentUser, root);
  ASSERT_TRUE(key);
  auto names = key->subkey_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0000", "0001", "Zo\xc3\xab"}));
  remove_registry_tree(RegistryRoot::CurrentUser, root);
}

struct PreferenceCase {
  const char* what;
  std::optional<std::wstring> before;  // REG_SZ data before the call; nothing: no value
  bool enabled;
  PreferenceOutcome outcome;
  std::optional<std::wstring> after;
};

TEST(WindowsGpuPreference, WritesAndDeletesOnlyOurExactValue) {
  const PreferenceCase cases[] = {
      {"enable, absent", std::nullopt, true, PreferenceOutcome::Written, L"GpuPreference=2;"},
      {"enable, ours", L"GpuPreference=2;", true, PreferenceOutcome::KeptOurs, L"GpuPreference=2;"},
      {"enable, player's power saving", L"GpuPreference=1;", true, PreferenceOutcome::LeftAlone, L"GpuPreference=1;"},
      {"enable, player's extra settings", L"GpuPreference=2;SwapEffectUpgradeEnable=1;", true,
       PreferenceOutcome::LeftAlone, L"GpuPreference=2;SwapEffectUpgradeEnable=1;"},
      {"disable, ours", L"GpuPreference=2;", false, PreferenceOutcome::Removed, std::nullopt},
      {"disable, player's", L"GpuPreference=1;", false, PreferenceOutcome::LeftAlone, L"GpuPreference=1;"},
      {"disable, absent", std::nullopt, false, PreferenceOutcome::Absent, std::nullopt},
  };
  const std::string name = "C:\\Games\\quillomarch\\stable\\game.exe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto key = prefs_key();
    key.remove_value(name);
    if (c.before) {
      const auto bytes = static_cast<DWORD>((c.before->size() + 1) * sizeof(wchar_t));
      ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences",
                                  L"C:\\Games\\quillomarch\\stable\\game.exe", REG_SZ, c.before->c_str(), bytes),
                ERROR_SUCCESS);
    }
    EXPECT_EQ(set_gpu_preference_value(RegistryRoot::CurrentUser, kPrefs, name, c.enabled), c.outcome);
    wchar_t data[256];
    DWORD size = sizeof data;
    const LSTATUS read =
        ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences",
                       L"C:\\Games\\quillomarch\\stable\\game.exe", RRF_RT_REG_SZ, nullptr, data, &size);
    if (c.after) {
      ASSERT_EQ(read, ERROR_SUCCESS);
      EXPECT_EQ(std::wstring(data), *c.after);
    } else {
      EXPECT_EQ(read, ERROR_FILE_NOT_FOUND);
    }
  }
}

TEST(WindowsGpuPreference, AValueOfAnotherTypeIsNeverReplaced) {
  auto key = prefs_key();
  const std::string name = "C:\\Games\\other.exe";
  ASSERT_FALSE(key.write_qword(name, 2));
  EXPECT_EQ(set_gpu_preference_value(RegistryRoot::CurrentUser, kPrefs, name, true), PreferenceOutcome::LeftAlone);
  EXPECT_EQ(set_gpu_preference_value(RegistryRoot::CurrentUser, kPrefs, name, false), PreferenceOutcome::LeftAlone);
  EXPECT_EQ(key.read_qword(name), 2u);
}

struct ValueNameCase {
  const wchar_t* folder;
  const char* exe;
  const char* name;
};

TEST(WindowsGpuPreference, ValueNamesAreFullBackslashedPaths) {
  const ValueNameCase cases[] = {
      {L"C:\\Games\\quillomarch\\stable", "game.exe", "C:\\Games\\quillomarch\\stable\\game.exe"},
      {L"C:/Games/quillomarch/beta/", "rubyw.exe", "C:\\Games\\quillomarch\\beta\\rubyw.exe"},
      {L"C:\\Games\\x\\..\\quillomarch\\.\\stable", "game.exe", "C:\\Games\\quillomarch\\stable\\game.exe"},
      {L"D:\\Spi\u00e9le\\quillomarch\\stable", "game.exe", "D:\\Spi\xc3\xa9le\\quillomarch\\stable\\game.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gpu_preference_value_name(c.folder, c.exe), c.name);
  }
  auto relative = gpu_preference_value_name(L"games\\stable", "game.exe");
  ASSERT_TRUE(relative);
  EXPECT_TRUE(std::filesystem::path(*relative).is_absolute()) << *relative;
  EXPECT_EQ(gpu_preference_value_name(std::wstring(L"C:\\G\xD800"), "game.exe"), std::nullopt);
}

TEST(WindowsGpuPreference, ApplyNamesBothExecutablesAndUndoesOnlyThem) {
  auto key = prefs_key();
  const std::wstring folder = L"C:\\Games\\quillomarch\\beta";
  apply_gpu_preference(folder, true);
  EXPECT_EQ(key.read_string("C:\\Games\\quillomarch\\beta\\game.exe"), "GpuPreference=2;");
  EXPECT_EQ(key.read_string("C:\\Games\\quillomarch\\beta\\rubyw.exe"), "GpuPreference=2;");
  ASSERT_FALSE(key.write_string("C:\\Games\\quillomarch\\beta\\rubyw.exe", "GpuPreference=1;"));
  apply_gpu_preference(folder, false);
  EXPECT_FALSE(key.has_value("C:\\Games\\quillomarch\\beta\\game.exe"));
  EXPECT_EQ(key.read_string("C:\\Games\\quillomarch\\beta\\rubyw.exe"), "GpuPreference=1;");
}

// The class key is seeded under a test key so that what Wine itself lists does not matter.
TEST(WindowsGpuAdapters, ListsTheNumberedSubkeysOfASeededClassKey) {
  const std::string root = "Software\\QlTest\\Class";
  remove_registry_tree(RegistryRoot::CurrentUser, root);
  struct Seed {
    const char* subkey;
    std::optional<std::string> description;
    std::optional<std::uint64_t> memory;
  };
  const Seed seeds[] = {
      {"0000", "Intel(R) UHD Graphics 630", 128ull << 20},
      {"0001", "NVIDIA GeForce RTX 3060", 12ull << 30},
      {"0002", "NVIDIA GeForce RTX 3060", 1},  // the same name again: the first keeps its memory
      {"0003", std::nullopt, 4},               // no description: not an adapter
      {"0004", "Parsec Virtual Display Adapter", std::nullopt},
      {"Configuration", "Not an adapter", 7},
      {"Properties", "Not an adapter either", 7},
  };
  for (const auto& seed : seeds) {
    auto key = RegistryKey::create(RegistryRoot::CurrentUser, root + "\\" + seed.subkey);
    ASSERT_TRUE(key);
    if (seed.description) {
      ASSERT_FALSE(key->write_string("DriverDesc", *seed.description));
    }
    if (seed.memory) {
      ASSERT_FALSE(key->write_qword("HardwareInformation.qwMemorySize", *seed.memory));
    }
  }
  // A memory size of the wrong type or length counts as unknown.
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\QlTest\\Class\\0004", L"HardwareInformation.qwMemorySize",
                              REG_BINARY, "\x01\x02\x03\x04", 4),
            ERROR_SUCCESS);

  const std::vector<AdapterEntry> expected = {
      {"Intel(R) UHD Graphics 630", 128ull << 20},
      {"NVIDIA GeForce RTX 3060", 12ull << 30},
      {"Parsec Virtual Display Adapter", 0},
  };
  EXPECT_EQ(registry_adapters(RegistryRoot::CurrentUser, root), expected);
  EXPECT_TRUE(registry_adapters(RegistryRoot::CurrentUser, "Software\\QlTest\\NoSuchClass").empty());
  remove_registry_tree(RegistryRoot::CurrentUser, root);
}

struct SubkeyCase {
  const char* name;
  bool numbered;
};

TEST(WindowsGpuAdapters, OnlyDigitNamesAreAdapterSubkeys) {
  const SubkeyCase cases[] = {{"0000", true},           {"0123", true},  {"12", true},     {"", false},
                              {"Configuration", false}, {"00a0", false}, {" 0000", false}, {"0000 ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_numbered_subkey(c.name), c.numbered);
  }
}

TEST(WindowsGpuAdapters, CommandOutputGivesEachNameOnceTrimmed) {
  const std::vector<AdapterEntry> expected = {
      {"NVIDIA GeForce RTX 3060", 0}, {"Intel(R) UHD Graphics", 0}, {"Caf\xc3\xa9 \xef\xbf\xbd", 0}};
  EXPECT_EQ(adapters_from_command_output("  NVIDIA GeForce RTX 3060 \r\n\r\n\tIntel(R) UHD Graphics\r\n"
                                         "NVIDIA GeForce RTX 3060\r\n \r\nCaf\xc3\xa9 \xff"),
            expected);
  EXPECT_TRUE(adapters_from_command_output("").empty());
  EXPECT_TRUE(adapters_from_command_output("\r\n  \n").empty());
}

TEST(WindowsGpuAdapters, PowerShellIsTakenFromTheSystemFolder) {
  EXPECT_EQ(powershell_path(L"C:\\Windows\\System32").native(),
            L"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

}  // namespace
}  // namespace ql::platform::windows
