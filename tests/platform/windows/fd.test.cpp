// The core's descriptor calls that the extraction and the updater make, on their Win32 side.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "lib/fd.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

using test::read_all;

TEST(WindowsFd, UniqueFilesAreNewAndNamedAfterThePrefix) {
  test::TempDir dir;
  std::set<fs::path> made;
  std::vector<CreatedFile> open;
  for (int i = 0; i < 20; ++i) {
    auto created = create_unique_file(dir.path(), ".game.exe.update-");
    ASSERT_TRUE(created) << created.error().message();
    const std::string name = created->path.filename().string();
    EXPECT_EQ(name.size(), std::string(".game.exe.update-").size() + kUniqueSuffixLength) << name;
    EXPECT_TRUE(name.starts_with(".game.exe.update-")) << name;
    EXPECT_EQ(created->path.parent_path(), dir.path());
    EXPECT_TRUE(made.insert(created->path).second) << "made twice: " << name;
    ASSERT_TRUE(write_all(created->fd, std::string_view("x")));
    open.push_back(std::move(*created));
  }
  for (const auto& file : open) EXPECT_EQ(read_all(file.path), "x");
}

TEST(WindowsFd, AnExclusiveLockIsRefusedToAnotherHandleUntilClosed) {
  test::TempDir dir;
  auto first = create_unique_file(dir.path(), "locked-");
  ASSERT_TRUE(first);
  ASSERT_EQ(try_lock_exclusive(first->fd), true);
  auto second = open_fd(first->path, {Access::Read, OpenFlag::NonBlocking}, 0, FollowLinks::No);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(try_lock_exclusive(*second), false);
  first->fd.reset();
  EXPECT_EQ(try_lock_exclusive(*second), true);
}

TEST(WindowsFd, AppendWritesAfterTheContentAndCreatesNothing) {
  test::TempDir dir;
  const auto part = dir / "game.zip.part";
  {
    auto fd = open_fd(part, {Access::Write, OpenFlag::Create | OpenFlag::Truncate | OpenFlag::NonBlocking}, 0644,
                      FollowLinks::No);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_all(*fd, std::string_view("abc")));
  }
  {
    auto fd = open_fd(part, {Access::Write, OpenFlag::Append | OpenFlag::NonBlocking}, 0644, FollowLinks::No);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_all(*fd, std::string_view("def")));
  }
  EXPECT_EQ(read_all(part), "abcdef");
  EXPECT_FALSE(
      open_fd(dir / "vanished.part", {Access::Write, OpenFlag::Append | OpenFlag::NonBlocking}, 0644, FollowLinks::No));
  EXPECT_FALSE(fs::exists(dir / "vanished.part"));
}

TEST(WindowsFd, FactsTellFilesFromFoldersAndModesChangeNothing) {
  test::TempDir dir;
  { std::ofstream(dir / "game.exe", std::ios::binary) << "12345"; }
  auto file = open_fd(dir / "game.exe", {Access::Read});
  ASSERT_TRUE(file);
  const auto facts = file_facts(*file);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->kind, FileKind::Regular);
  EXPECT_EQ(facts->size, 5u);
  EXPECT_EQ(facts->mode_bits, 0666u);
  // No executable bit exists: the call succeeds and the file stays as it was.
  EXPECT_TRUE(set_mode_bits(*file, 0755));
  EXPECT_EQ(file_facts(*file)->mode_bits, 0666u);

  auto folder = open_fd(dir.path(), {Access::Read, OpenFlag::Directory});
  ASSERT_TRUE(folder);
  EXPECT_EQ(file_facts(*folder)->kind, FileKind::Directory);
}

// A held file keeps its bytes and its name: no writer, rename or deletion gets through while the hold
// lasts, readers still do; a file that a writer holds open cannot be held at all.
TEST(WindowsFd, AHeldFileKeepsWritersRenamesAndDeletionsOut) {
  test::TempDir dir;
  const auto file = dir / "package.exe";
  { std::ofstream(file, std::ios::binary) << "checked"; }
  {
    auto writer = open_fd(file, {Access::ReadWrite, OpenFlag::Create});
    ASSERT_TRUE(writer);
    EXPECT_FALSE(open_held(file)) << "held beside a writer";
  }
  auto held = open_held(file);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_FALSE(open_fd(file, {Access::Write, OpenFlag::Append | OpenFlag::NonBlocking})) << "opened for writing";
  std::error_code error;
  fs::rename(file, dir / "other.exe", error);
  EXPECT_TRUE(error) << "renamed";
  EXPECT_FALSE(fs::remove(file, error)) << "deleted";
  auto reader = open_fd(file, {Access::Read});
  ASSERT_TRUE(reader) << "a reader is shut out";
  std::byte bytes[16];
  auto n = read_some(*held, bytes);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 7u);
  held->reset();
  EXPECT_TRUE(open_fd(file, {Access::Write, OpenFlag::Append | OpenFlag::NonBlocking}))
      << "still shut once the hold ended";

  // The holder moves it over a file there (letting go of it first: see rename_held).
  const auto target = dir / "launcher.exe";
  { std::ofstream(target, std::ios::binary) << "old"; }
  reader->reset();
  held = open_held(file);
  ASSERT_TRUE(held);
  ASSERT_TRUE(rename_held(*held, file, target));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_all(target), "checked");
}

}  // namespace
}  // namespace ql
