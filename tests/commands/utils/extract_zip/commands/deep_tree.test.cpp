// A game tree deeper than the old 260-character path limit goes through the whole life of an install:
// extracted, moved to another base (copied, as across disks) and uninstalled. On Windows every step
// stands on the walk from folder handles and on the extended-length form of long paths. Wine never
// enforces the old limit, so there this shows the deep tree round-trips through those forms; the
// failure with the system's long-path policy off is Windows' own.
#include <gtest/gtest.h>

#include <string>

#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "commands/utils/extract_zip/zip/extract_archive.hpp"
#include "commands/utils/install_dir/migration.hpp"
#include "lib/text_file.hpp"
#include "tests/commands/utils/extract_zip/zip_writer.hpp"
#include "tests/commands/utils/install_fixture.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

using DeepTree = test::InstallTest;

TEST_F(DeepTree, IsExtractedMovedAndUninstalled) {
  std::string relative = "Data";
  for (int i = 0; i < 8; ++i) relative += "/" + std::string(40, 'd');
  const fs::path old_base = tmp.path() / "old" / "quillomarch", new_base = tmp.path() / "new" / "quillomarch";
  ASSERT_GT((old_base / "stable" / relative).native().size(), 330u);
  const auto archive = tmp.path() / "game.zip";
  test::write_file(archive, test::build_zip({{.name = "game.exe", .data = "MZ"},
                                             {.name = relative + "/level.pak", .data = "deep bytes"}}));
  fs::create_directories(old_base / "stable");
  store_install_dir(old_base.string());

  const auto extracted = extract_archive(archive, old_base / "stable", "1.0.0");
  ASSERT_TRUE(extracted) << extracted.error().message;
  const auto read = read_text_file(old_base / "stable" / fs::path(relative) / "level.pak");
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read), "deep bytes");
  const auto tree = test::tree_of(old_base / "stable");

  MigrationHooks across_disks;
  across_disks.rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "stable") return std::make_error_code(std::errc::cross_device_link);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  const auto moved = migrate_install_dir(*app, old_base, new_base, new_base.string(), across_disks);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, std::nullopt);  // the source went whole
  EXPECT_EQ(test::tree_of(new_base / "stable"), tree);
  EXPECT_FALSE(fs::exists(old_base / "stable"));

  const auto uninstalled = uninstall_game(*app, "stable");
  ASSERT_TRUE(uninstalled) << uninstalled.error().message;
  EXPECT_FALSE(fs::exists(new_base / "stable"));
}

}  // namespace
}  // namespace ql
