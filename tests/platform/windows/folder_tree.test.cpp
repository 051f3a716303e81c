// The Win32 side of the folder tree's entry calls that extraction stands on, and of the dot-component
// resolution of stored folders.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "lib/fd.hpp"
#include "lib/folder_tree.hpp"
#include "lib/path_resolve.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

using test::read_all;

TEST(WindowsFolderTree, AFileIsCreatedOnlyWhereNothingStands) {
  test::TempDir dir;
  auto folder = OpenFolder::open(dir.path(), FollowLinks::No);
  ASSERT_TRUE(folder) << folder.error().message();
  {
    auto fd = folder->create_file(L"game.exe");
    ASSERT_TRUE(fd) << fd.error().message();
    ASSERT_TRUE(write_all(*fd, std::string_view("old")));
  }
  auto again = folder->create_file(L"game.exe");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read_all(dir.path() / "game.exe"), "old");

  ASSERT_TRUE(folder->remove_entry(L"game.exe"));
  EXPECT_FALSE(fs::exists(dir.path() / "game.exe"));
  auto fresh = folder->create_file(L"game.exe");
  ASSERT_TRUE(fresh) << fresh.error().message();
  fresh->reset();
  EXPECT_EQ(read_all(dir.path() / "game.exe"), "");
}

TEST(WindowsFolderTree, AFolderIsNeverRemovedAsAnEntry) {
  test::TempDir dir;
  auto folder = OpenFolder::open(dir.path(), FollowLinks::No);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->make_folder(L"data", 0777));
  std::ofstream(dir.path() / "data" / "game.pak") << "pak";
  auto removed = folder->remove_entry(L"data");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), std::errc::is_a_directory);
  EXPECT_EQ(read_all(dir.path() / "data" / "game.pak"), "pak");
  auto missing = folder->remove_entry(L"absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// Win32 takes "." and ".." away as text before the file system sees the name.
TEST(WindowsPathResolve, DotComponentsGoAsText) {
  const struct {
    const wchar_t* path;
    const wchar_t* resolved;
  } cases[] = {
      {L"C:\\Games\\link\\..\\y", L"C:\\Games\\y"},
      {L"C:\\Games\\.\\quillomarch", L"C:\\Games\\quillomarch"},
      {L"D:/a/b/../../c", L"D:\\c"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_dot_components(c.path);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->wstring(), c.resolved);
  }
}

}  // namespace
}  // namespace ql
