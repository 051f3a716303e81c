// The runtime lookup against this Wine prefix's own registry and files: the updater's keys per user and
// per machine, the channels, the override variables, the minimum version and the loader beside the
// program.
#include "shell/webview2/runtime_lookup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lib/env.hpp"
#include "lib/path_text.hpp"
#include "platform/windows/registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::shell::webview2 {
namespace {

using platform::windows::RegistryKey;
using platform::windows::RegistryRoot;
using test::TempDir;

constexpr std::string_view kStable = kRuntimeChannels[0].client_guid;
constexpr std::string_view kBeta = kRuntimeChannels[1].client_guid;
constexpr std::string_view kCanary = kRuntimeChannels[3].client_guid;

enum class Where { User, MachineWow64, MachineNative };

struct Install {
  Where where;
  std::string_view client_guid;
  std::string folder_name;  // below the case's folder: the version folder, named as the updater names it
  bool with_library = true;
};

void touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "stand-in";
}

void clear_registry() {
  for (RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
    remove_registry_tree(root, "SOFTWARE\\Microsoft\\EdgeUpdate");
    remove_registry_tree(root, "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate");
  }
}

void install(const Install& what, const std::filesystem::path& root) {
  const std::filesystem::path folder = root / "Application" / what.folder_name;
  if (what.with_library) touch(embedded_browser_library(folder));
  const bool machine = what.where != Where::User;
  auto key = RegistryKey::create(machine ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser,
                                 client_state_key(what.client_guid, what.where == Where::MachineWow64));
  ASSERT_TRUE(key) << key.error().message();
  ASSERT_FALSE(key->write_string(kClientStateValue, path_to_utf8(folder)));
}

struct LookupCase {
  const char* name;
  std::vector<Install> installs;
  std::map<std::string, std::string, std::less<>> env;  // "<root>" in a value stands for the case's folder
  bool loader_beside_program = false;
  bool fixed_folder_with_library = false;  // <root>/Fixed holds the embedded-browser library
  // Expected: a location (source, the library's path below the case's folder, version, channel) or a fault.
  std::optional<RuntimeSource> source;
  std::string library;  // relative to the case's folder, "/" separated
  std::string version;
  std::string channel;
  RuntimeFault fault = RuntimeFault::NotFound;
};

std::string stable_library(std::string_view version) {
  return "Application/" + std::string(version) + "/EBWebView/x64/EmbeddedBrowserWebView.dll";
}

const LookupCase kLookupCases[] = {
    {.name = "NothingInstalled", .fault = RuntimeFault::NotFound},
    {.name = "PerUser",
     .installs = {{Where::User, kStable, "120.0.2210.91"}},
     .source = RuntimeSource::Installed,
     .library = stable_library("120.0.2210.91"),
     .version = "120.0.2210.91"},
    {.name = "PerMachineOn64BitWindows",
     .installs = {{Where::MachineWow64, kStable, "119.0.2151.97"}},
     .source = RuntimeSource::Installed,
     .library = stable_library("119.0.2151.97"),
     .version = "119.0.2151.97"},
    {.name = "PerMachineOn32BitWindows",
     .installs = {{Where::MachineNative, kStable, "119.0.2151.97"}},
     .source = RuntimeSource::Installed,
     .library = stable_library("119.0.2151.97"),
     .version = "119.0.2151.97"},
    {.name = "PerUserBeforePerMachine",
     .installs = {{Where::MachineWow64, kStable, "121.0.0.1"}, {Where::User, kStable, "120.0.2210.91"}},
     .source = RuntimeSource::Installed,
     .library = stable_library("120.0.2210.91"),
     .version = "120.0.2210.91"},
    {.name = "TheMinimumItself",
     .installs = {{Where::User, kStable, "86.0.616.0"}},
     .source = RuntimeSource::Installed,
     .library = stable_library("86.0.616.0"),
     .version = "86.0.616.0"},
    {.name = "OnlyTooOld", .installs = {{Where::User, kStable, "86.0.615.99"}}, .fault = RuntimeFault::TooOld},
    {.name = "TooOldPerUserButNewPerMachine",
     .installs = {{Where::User, kStable, "85.0.564.44"}, {Where::MachineWow64, kStable, "118.0.2088.46"}},
     .source = RuntimeSource::Installed,
     .library = stable_library("118.0.2088.46"),
     .version = "118.0.2088.46"},
    {.name = "KeyWithoutLibrary",
     .installs = {{Where::User, kStable, "120.0.2210.91", false}},
     .fault = RuntimeFault::NotFound},
    {.name = "FolderNotAVersion", .installs = {{Where::User, kStable, "latest"}}, .fault = RuntimeFault::NotFound},
    {.name = "OnlyBeta",
     .installs = {{Where::User, kBeta, "121.0.2277.4"}},
     .source = RuntimeSource::Installed,
     .library = stable_library("121.0.2277.4"),
     .version = "121.0.2277.4",
     .channel = "beta"},
    {.name = "StableBeforeCanary",
     .installs = {{Where::User, kCanary, "122.0.2300.0"}, {Where::MachineWow64, kStable, "120.0.2210.91"}},
     .source = RuntimeSource::Installed,
     .library = stable_library("120.0.2210.91"),
     .version = "120.0.2210.91"},
    {.name = "ChannelPreferenceCanaryFirst",
     .installs = {{Where::User, kCanary, "122.0.2300.0"}, {Where::MachineWow64, kStable, "120.0.2210.91"}},
     .env = {{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}},
     .source = RuntimeSource::Installed,
     .library = stable_library("122.0.2300.0"),
     .version = "122.0.2300.0",
     .channel = "canary"},
    {.name = "LoaderBesideTheProgramFirst",
     .installs = {{Where::User, kStable, "120.0.2210.91"}},
     .env = {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "<root>\\Fixed"}},
     .loader_beside_program = true,
     .fixed_folder_with_library = true,
     .source = RuntimeSource::Loader,
     .library = "Program/WebView2Loader.dll"},
    {.name = "FixedFolderBeforeInstalled",
     .installs = {{Where::User, kStable, "120.0.2210.91"}},
     .env = {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "<root>\\Fixed"}},
     .fixed_folder_with_library = true,
     .source = RuntimeSource::FixedVersion,
     .library = "Fixed/EBWebView/x64/EmbeddedBrowserWebView.dll"},
    {.name = "FixedFolderRelativeToTheProgram",
     .env = {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "..\\Fixed"}},
     .fixed_folder_with_library = true,
     .source = RuntimeSource::FixedVersion,
     .library = "Program/../Fixed/EBWebView/x64/EmbeddedBrowserWebView.dll"},
    {.name = "FixedFolderWithoutLibraryIsNotReplacedByTheInstalled",
     .installs = {{Where::User, kStable, "120.0.2210.91"}},
     .env = {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "<root>\\Fixed"}},
     .fault = RuntimeFault::NotFound},
};

class RuntimeLookup : public testing::TestWithParam<LookupCase> {
 protected:
  void SetUp() override { clear_registry(); }
  void TearDown() override { clear_registry(); }
};

TEST_P(RuntimeLookup, FindsTheRuntimeAsTheLoaderDoes) {
  const LookupCase& c = GetParam();
  TempDir dir;
  const std::filesystem::path program = dir.path() / "Program";
  std::filesystem::create_directories(program);
  for (const Install& what : c.installs) ASSERT_NO_FATAL_FAILURE(install(what, dir.path()));
  if (c.loader_beside_program) touch(program / "WebView2Loader.dll");
  if (c.fixed_folder_with_library) touch(embedded_browser_library(dir.path() / "Fixed"));
  MapEnv env;
  for (const auto& [name, value] : c.env) {
    std::string text = value;
    if (auto at = text.find("<root>"); at != std::string::npos) text.replace(at, 6, path_to_utf8(dir.path()));
    env.set(name, text);
  }

  const SystemRuntimeSources sources(env, program);
  auto found = find_runtime(sources);
  if (!c.source) {
    ASSERT_FALSE(found) << path_to_utf8(found->library);
    EXPECT_EQ(found.error().kind, c.fault) << describe(found.error());
    return;
  }
  ASSERT_TRUE(found) << describe(found.error());
  EXPECT_EQ(found->source, *c.source);
  EXPECT_EQ(found->library.lexically_normal(), (dir.path() / path_from_utf8(c.library)).lexically_normal());
  EXPECT_EQ(found->version, c.version);
  EXPECT_EQ(found->channel, c.channel);
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeLookup, testing::ValuesIn(kLookupCases),
                         [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(RuntimeVersion, OnlyFourDecimalNumbersAreAVersion) {
  const std::pair<std::string_view, std::optional<std::array<std::uint32_t, 4>>> cases[] = {
      {"120.0.2210.91", std::array<std::uint32_t, 4>{120, 0, 2210, 91}},
      {"86.0.616.0", std::array<std::uint32_t, 4>{86, 0, 616, 0}},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1.2.3.x", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"99999999999.0.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, version] : cases) EXPECT_EQ(parse_runtime_version(text), version) << text;
}

TEST(RuntimeError, DescribesEachFaultInOneLine) {
  EXPECT_EQ(describe({RuntimeFault::NotFound, S_OK, ""}), "WebView2 runtime not found");
  EXPECT_EQ(describe({RuntimeFault::TooOld, S_OK, "version 85.0.564.44 installed"}),
            "WebView2 runtime too old (needs 86.0.616.0): version 85.0.564.44 installed");
  EXPECT_EQ(describe({RuntimeFault::Failed, static_cast<HRESULT>(0x80070005), "cannot load x.dll"}),
            "WebView2 runtime failed (0x80070005): cannot load x.dll");
}

}  // namespace
}  // namespace ql::shell::webview2
