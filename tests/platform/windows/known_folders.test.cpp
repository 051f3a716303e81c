#include <windows.h>

#include <gtest/gtest.h>

#include "lib/env.hpp"
#include "platform/known_folders.hpp"

namespace ql::platform {
namespace {

// The roaming folder comes from the system, not from the environment: a player's "APPDATA" pointing
// elsewhere does not move it.
TEST(WindowsKnownFolders, RoamingAppDataIsTheSystemsFolder) {
  wchar_t expected[MAX_PATH * 4];
  const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", expected, MAX_PATH * 4);
  ASSERT_GT(length, 0u) << "the profile names its roaming folder";
  const std::filesystem::path system_folder(std::wstring(expected, length));

  MapEnv elsewhere;
  elsewhere.set("APPDATA", "D:\\elsewhere");
  for (const EnvSource* env :
       {static_cast<const EnvSource*>(&process_env()), static_cast<const EnvSource*>(&elsewhere)}) {
    auto folder = roaming_app_data_dir(*env);
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_TRUE(std::filesystem::equivalent(*folder, system_folder)) << folder->string();
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
  }
}

}  // namespace
}  // namespace ql::platform
