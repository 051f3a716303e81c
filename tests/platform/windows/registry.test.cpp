#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/gpu.hpp"
#include "platform/windows/registry.hpp"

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
    if (seed.description) ASSERT_FALSE(key->write_string("DriverDesc", *seed.description));
    if (seed.memory) ASSERT_FALSE(key->write_qword("HardwareInformation.qwMemorySize", *seed.memory));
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
