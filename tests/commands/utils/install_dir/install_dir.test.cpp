// get_install_dir's record.
#include "commands/utils/install_dir/install_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/launcher_error.hpp"
#include "lib/operation_flags.hpp"
#include "lib/path_text.hpp"
#include "tests/commands/utils/install_fixture.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

using InstallDir = test::InstallTest;

std::string json_text(const fs::path& path) { return nlohmann::json(path_to_utf8(path)).dump(); }

TEST_F(InstallDir, GetInstallDirAnswersTheExactRecord) {
  install(default_base(), "beta");
  auto info = get_install_dir(*app);
  ASSERT_TRUE(info) << info.error().message;
  // The path as a JSON string: Windows's backslashes are escaped.
  EXPECT_EQ(info->dump(), R"({"path":)" + json_text(default_base()) +
                              R"(,"is_default":true,"installed_envs":["beta"],"migrating":false,"warning":null})");

  const fs::path chosen = tmp.path() / "chosen" / "quillomarch";
  store_install_dir(chosen.string());
  install(chosen, "stable");
  install(chosen, "beta");
  operation_flags().migration_in_progress = true;
  info = get_install_dir(*app);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dump(),
            R"({"path":)" + json_text(chosen) +
                R"(,"is_default":false,"installed_envs":["stable","beta"],"migrating":true,"warning":null})");
}

TEST_F(InstallDir, StoredDefaultFolderIsStillAChoiceButARelativeOneIsNot) {
  store_install_dir(default_base().string());
  EXPECT_EQ((*get_install_dir(*app))["is_default"], false);
  store_install_dir("relative/games");
  const auto info = get_install_dir(*app);
  EXPECT_EQ((*info)["is_default"], true);
  EXPECT_EQ((*info)["path"], default_base().string());
}

TEST_F(InstallDir, UnknownApplicationDataFolderIsAnIoError) {
  app->set_app_data_dir(std::unexpected(make_error_code(LauncherErrc::unknown_path)));
  EXPECT_EQ(get_install_dir(*app).error(), app_error(ErrorKind::Io, "unknown path"));
}

}  // namespace
}  // namespace ql
