// The Win32 side of the folder tree's entry calls that extraction stands on, and of the dot-component
// resolution of stored folders.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "lib/fd.hpp"
#include "lib/file_io.hpp"
#include "lib/folder_tree.hpp"
#include "lib/path_resolve.hpp"
#include "lib/tree_walk.hpp"
#include "platform/windows/core/nt_file.hpp"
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

// A walk works from the folders it holds, not from their paths: a folder renamed away during the walk
// and replaced by another at its name (a junction in the attack; Wine 8 makes no junctions, so a plain
// folder stands in) is not entered, and every call lands in the folder that was opened.
TEST(WindowsFolderTree, AHeldFolderIsWalkedEvenWhenItsPathIsSwapped) {
  test::TempDir dir;
  fs::create_directories(dir / "game" / "Saves");
  { std::ofstream(dir / "game" / "Saves" / "slot.sav") << "mine"; }
  auto held = OpenFolder::open(dir / "game", FollowLinks::No);
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_TRUE(::MoveFileExW((dir / "game").c_str(), (dir / "moved").c_str(), 0)) << ::GetLastError();
  fs::create_directories(dir / "game" / "Saves");
  { std::ofstream(dir / "game" / "Saves" / "slot.sav") << "elsewhere"; }

  ASSERT_TRUE(held->make_folder(L"Data"));
  {
    auto fd = held->create_file(L"game.exe");
    ASSERT_TRUE(fd) << fd.error().message();
    ASSERT_TRUE(write_all(*fd, std::string_view("MZ")));
  }
  auto saves = held->child(L"Saves");
  ASSERT_TRUE(saves) << saves.error().message();
  auto names = saves->names();
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names, std::vector<fs::path>{L"slot.sav"});
  auto copy_into = OpenFolder::open(dir.path());
  ASSERT_TRUE(copy_into);
  auto info = saves->info(L"slot.sav");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->size, 4u);
  auto copied = saves->copy_file(L"slot.sav", *copy_into, *info);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(*copied, 4u);
  EXPECT_EQ(read_all(dir / "slot.sav"), "mine");
  // Wine deletes a file by the name its server recorded at the open, which this rename made stale, so
  // the removal is seen here only to leave the folder now at the old name alone.
  ASSERT_TRUE(saves->remove_entry(L"slot.sav"));

  EXPECT_TRUE(fs::is_directory(dir / "moved" / "Data"));
  EXPECT_EQ(read_all(dir / "moved" / "game.exe"), "MZ");
  // The folder now at the old name is untouched.
  EXPECT_FALSE(fs::exists(dir / "game" / "Data"));
  EXPECT_FALSE(fs::exists(dir / "game" / "game.exe"));
  EXPECT_EQ(read_all(dir / "game" / "Saves" / "slot.sav"), "elsewhere");
}

// Names are single names: a path inside a name would be walked by the system, links and all.
TEST(WindowsFolderTree, ANameWithSeparatorsOrDotsIsRefused) {
  test::TempDir dir;
  fs::create_directories(dir / "a" / "b");
  auto folder = OpenFolder::open(dir.path(), FollowLinks::No);
  ASSERT_TRUE(folder);
  for (const wchar_t* name : {L"a\\b", L"a/b", L".", L"..", L""}) {
    auto child = folder->child(name);
    ASSERT_FALSE(child) << fs::path(name).string();
    EXPECT_EQ(child.error(), std::errc::invalid_argument);
  }
}

// What a reparse point is to the walk. Wine 8 makes none (FSCTL_SET_REPARSE_POINT answers "not
// supported" and CreateSymbolicLinkW makes nothing), so the decision is tested here and the refusal of
// a foreign one by the calls cannot be shown under Wine.
TEST(WindowsFolderTree, ReparsePointsAreLinksFilesOrRefused) {
  using platform::windows::Reparse;
  constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT, kFolder = FILE_ATTRIBUTE_DIRECTORY;
  const struct {
    const char* what;
    DWORD attributes;
    DWORD tag;
    Reparse kind;
  } cases[] = {
      {"a plain file", FILE_ATTRIBUTE_ARCHIVE, 0, Reparse::None},
      {"a plain folder", kFolder, 0, Reparse::None},
      {"a symbolic link to a file", kReparse, IO_REPARSE_TAG_SYMLINK, Reparse::Link},
      {"a folder link", kReparse | kFolder, IO_REPARSE_TAG_SYMLINK, Reparse::Link},
      {"a junction", kReparse | kFolder, IO_REPARSE_TAG_MOUNT_POINT, Reparse::Link},
      {"a file the system compressed", kReparse, static_cast<DWORD>(IO_REPARSE_TAG_WOF), Reparse::FileBacked},
      {"a deduplicated file", kReparse, static_cast<DWORD>(IO_REPARSE_TAG_DEDUP), Reparse::FileBacked},
      {"a cloud-sync placeholder file", kReparse, static_cast<DWORD>(IO_REPARSE_TAG_CLOUD), Reparse::Foreign},
      {"a cloud-sync placeholder folder", kReparse | kFolder, 0x9000101Au, Reparse::Foreign},
      {"a folder with a compression tag", kReparse | kFolder, static_cast<DWORD>(IO_REPARSE_TAG_WOF), Reparse::Foreign},
      {"an app execution alias", kReparse, 0x8000001Bu, Reparse::Foreign},
      {"an unknown third-party tag", kReparse, 0x00001234u, Reparse::Foreign},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::windows::reparse_kind(c.attributes, c.tag), c.kind) << c.what;
}

// Win32 takes "." and ".." away as text before the file system sees the name.
// Game folders run deep: a path far over the old 260-character limit is created, walked, written,
// replaced, read and removed as any other.
TEST(WindowsLongPaths, FilesFarBelowTheOldLimitWork) {
  test::TempDir dir;
  fs::path deep = dir.path();
  auto folder = OpenFolder::open(deep, FollowLinks::No);
  ASSERT_TRUE(folder) << folder.error().message();
  const std::wstring component(40, L'd');
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(folder->make_folder(component)) << i;
    auto child = folder->child(component);
    ASSERT_TRUE(child) << i << ": " << child.error().message();
    folder = std::move(child);
    deep /= component;
  }
  ASSERT_GT(deep.native().size(), 360u);
  {
    auto fd = folder->create_file(L"data.bin");
    ASSERT_TRUE(fd) << fd.error().message();
    ASSERT_TRUE(write_all(*fd, std::string_view("made")));
  }
  EXPECT_EQ(read_all(deep / "data.bin"), "made");
  ASSERT_TRUE(replace_file(deep / "opts.json", deep / "opts.json.tmp", "first"));
  ASSERT_TRUE(replace_file(deep / "opts.json", deep / "opts.json.tmp", "second"));
  auto read = read_file_if_exists(deep / "opts.json");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, std::optional<std::string>("second"));
  auto names = folder->names();
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(names->size(), 2u);
  std::error_code ec;
  EXPECT_TRUE(fs::is_regular_file(deep / "data.bin", ec)) << ec.message();
  fs::create_directories(deep / "more" / "and more", ec);
  EXPECT_FALSE(ec) << ec.message();
  folder = *OpenFolder::open(dir.path());  // lets go of the deepest folder
  const auto removed = remove_tree(dir.path() / component);
  EXPECT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(fs::exists(dir.path() / component));
}

// A removal never goes through a link: a folder link or junction inside goes as an entry and what it
// names keeps every file.
TEST(WindowsRemoveTree, LinksInsideGoAsLinks) {
  test::TempDir dir;
  const auto outside = dir / "Documents", tree = dir / "game";
  fs::create_directories(outside);
  fs::create_directories(tree / "Saves");
  { std::ofstream(outside / "letter.txt") << "mine"; }
  { std::ofstream(tree / "Saves" / "slot.sav") << "x"; }
  ASSERT_TRUE(
      ::CreateSymbolicLinkW((tree / "Saves" / "linked").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2))
      << ::GetLastError();
  const auto removed = remove_tree(tree);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(read_all(outside / "letter.txt"), "mine");
  EXPECT_TRUE(remove_tree(tree));  // nothing there
}

// A chain of `levels` folders "d" in `top`, made one level at a time; gives the path of each level.
std::vector<fs::path> make_chain(const fs::path& top, std::size_t levels) {
  std::vector<fs::path> paths;
  fs::path at = top;
  auto folder = OpenFolder::open(top, FollowLinks::No);
  for (std::size_t level = 0; folder && level < levels; ++level) {
    if (!folder->make_folder(L"d")) break;
    folder = folder->child(L"d");
    paths.push_back(at /= L"d");
  }
  return paths;
}

// The handles the process holds, counted entry by entry (Wine's GetProcessHandleCount gives 0). The
// table fills from its lowest free entry: a walk's handles lie below the highest one held before it and
// the few hundred after.
std::uintptr_t highest_handle() {
  std::uintptr_t highest = 0;
  DWORD flags = 0;
  for (std::uintptr_t value = 4; value < 4 * 4096; value += 4)
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) highest = value;
  return highest;
}

DWORD open_handles(std::uintptr_t up_to) {
  DWORD count = 0;
  DWORD flags = 0;
  for (std::uintptr_t value = 4; value <= up_to; value += 4)
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  return count;
}

// Calls `on_step` with the folder of every step, and counts the folders left.
class Steps : public TreeVisitor {
 public:
  SysResult<Visit> entry(const OpenFolder& folder, const fs::path&, const EntryInfo& info) override {
    on_step(folder);
    return info.kind == EntryKind::Folder ? Visit::Enter : Visit::Pass;
  }
  SysResult<void> left(const OpenFolder& parent, const fs::path&, const EntryInfo&) override {
    ++left_count;
    on_step(parent);
    return {};
  }
  std::function<void(const OpenFolder&)> on_step = [](const OpenFolder&) {};
  std::size_t left_count = 0;
};

// However deep the tree, the walk holds its share of folders open, on the way down and up.
TEST(WindowsTreeWalk, HoldsAtMostItsShareOfFoldersOpen) {
  test::TempDir dir;
  ASSERT_EQ(make_chain(dir.path(), 4 * kHeldFolders).size(), 4 * kHeldFolders);
  const std::uintptr_t up_to = highest_handle() + 4 * 256;
  const DWORD before = open_handles(up_to);
  DWORD most = 0;
  Steps steps;
  steps.on_step = [&](const OpenFolder&) { most = std::max(most, open_handles(up_to)); };
  const auto walked = walk_tree(*OpenFolder::open(dir.path()), steps);
  ASSERT_TRUE(walked) << walked.error().message();
  EXPECT_EQ(steps.left_count, 4 * kHeldFolders);
  EXPECT_LE(most, before + kHeldFolders + 2);
  EXPECT_GT(most, before + kHeldFolders / 2);  // the count sees the walk's folders at all
}

// A folder let go on the way down is opened again by its path on the way up: when another folder stands
// at that path by then, the walk stops rather than work in it.
TEST(WindowsTreeWalk, AFolderSwappedMeanwhileIsNeverTakenForTheOneAbove) {
  test::TempDir dir;
  fs::create_directories(dir / "top");
  const auto chain = make_chain(dir / "top", 3 * kHeldFolders);
  ASSERT_EQ(chain.size(), 3 * kHeldFolders);
  // The first folder opened again on the way up: the deepest one let go.
  const fs::path swapped = chain[chain.size() - kHeldFolders - 1];
  fs::create_directories(dir / "elsewhere");
  Steps steps;
  std::optional<FolderId> impostor;
  std::vector<FolderId> worked_in;
  steps.on_step = [&](const OpenFolder& folder) {
    worked_in.push_back(*folder.identity());
    if (impostor || steps.left_count < 2) return;
    // On the way up, before the walk comes back to the swapped folder.
    ASSERT_TRUE(::MoveFileExW(swapped.c_str(), (dir / "elsewhere" / "d").c_str(), 0)) << ::GetLastError();
    ASSERT_TRUE(::CreateDirectoryW(swapped.c_str(), nullptr)) << ::GetLastError();
    std::ofstream(swapped / "keep") << "keep";
    impostor = *OpenFolder::open(swapped)->identity();
  };
  const auto walked = walk_tree(*OpenFolder::open(dir / "top"), steps);
  ASSERT_TRUE(impostor);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(std::count(worked_in.begin(), worked_in.end(), *impostor), 0);
  EXPECT_TRUE(fs::exists(swapped / "keep"));
}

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
