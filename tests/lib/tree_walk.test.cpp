// The walk that the removal, the measure and the copy share: its order, the folders it holds open, and a
// folder moved away while it was let go.
#include "lib/tree_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {
namespace fs = std::filesystem;

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Writes down every step as text ("entry a/b", "entered a", "left a"), with the path below the top.
class Recorder : public TreeVisitor {
 public:
  SysResult<Visit> entry(const OpenFolder& folder, const fs::path& name, const EntryInfo& info) override {
    on_step(folder);
    steps.push_back("entry " + (at / name).generic_string());
    return info.kind == EntryKind::Folder ? Visit::Enter : Visit::Pass;
  }
  SysResult<void> entered(const OpenFolder& folder, const fs::path& name, const EntryInfo&) override {
    on_step(folder);
    at /= name;
    steps.push_back("entered " + at.generic_string());
    return {};
  }
  SysResult<void> left(const OpenFolder& parent, const fs::path&, const EntryInfo&) override {
    on_step(parent);
    steps.push_back("left " + at.generic_string());
    at = at.parent_path();
    return {};
  }

  std::function<void(const OpenFolder&)> on_step = [](const OpenFolder&) {};
  std::vector<std::string> steps;
  fs::path at;
};

TEST(TreeWalk, EveryEntryOnceEachFolderLeftAfterItsEntriesAndNoLinkFollowed) {
  test::TempDir tmp;
  fs::create_directories(tmp / "top" / "a" / "b");
  fs::create_directories(tmp / "outside" / "inner");
  std::ofstream(tmp / "top" / "a" / "b" / "f") << "f";
  std::ofstream(tmp / "top" / "g") << "g";
  fs::create_directory_symlink(tmp / "outside", tmp / "top" / "a" / "link");
  Recorder recorder;
  ASSERT_TRUE(walk_tree(*OpenFolder::open(tmp / "top"), recorder));
  auto steps = recorder.steps;
  const auto at = [&](const std::string& step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
  EXPECT_LT(at("entry a"), at("entered a"));
  EXPECT_LT(at("entered a"), at("entry a/b"));
  EXPECT_LT(at("entry a/b/f"), at("left a/b"));
  EXPECT_LT(at("left a/b"), at("left a"));
  EXPECT_LT(at("entry a/link"), at("left a"));
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"entered a", "entered a/b", "entry a", "entry a/b", "entry a/b/f",
                                             "entry a/link", "entry g", "left a", "left a/b"}));
}

// However deep the tree, the walk holds its share of folders and no more, on the way down and up.
TEST(TreeWalk, HoldsAtMostItsShareOfFoldersOpen) {
  test::TempDir tmp;
  fs::path deep = tmp / "top";
  for (std::size_t level = 0; level < 4 * kHeldFolders; ++level) deep /= "d";
  fs::create_directories(deep);
  std::ofstream(deep / "leaf") << "leaf";
  const std::size_t before = open_descriptors();
  std::size_t most = 0;
  Recorder recorder;
  recorder.on_step = [&](const OpenFolder&) { most = std::max(most, open_descriptors()); };
  ASSERT_TRUE(walk_tree(*OpenFolder::open(tmp / "top"), recorder));
  EXPECT_EQ(std::count(recorder.steps.begin(), recorder.steps.end(),
                       "entry " + fs::path(deep).lexically_relative(tmp / "top").generic_string() + "/leaf"),
            1);
  // The folders held, one being opened again on the way up, and the listing's own descriptor.
  EXPECT_LE(most, before + kHeldFolders + 2);
  EXPECT_GT(most, before + kHeldFolders / 2);  // the counting sees the walk's folders at all
}

// A folder let go on the way down is reached again from below on the way up. When the tree was moved
// meanwhile, what lies above is another folder: the walk stops there and never works in it.
TEST(TreeWalk, AFolderMovedAwayMeanwhileIsNeverTakenForTheOneAbove) {
  test::TempDir tmp;
  const std::size_t moved_level = 3;
  fs::path deep = tmp / "top";
  fs::path moved;
  for (std::size_t level = 0; level < 3 * kHeldFolders; ++level) {
    deep /= "d";
    if (level == moved_level) moved = deep;
  }
  fs::create_directories(deep);
  fs::create_directories(tmp / "elsewhere");
  std::ofstream(tmp / "elsewhere" / "keep") << "keep";
  const FolderId elsewhere = *OpenFolder::open(tmp / "elsewhere")->identity();

  Recorder recorder;
  bool swapped = false;
  std::vector<FolderId> worked_in;
  recorder.on_step = [&](const OpenFolder& folder) {
    worked_in.push_back(*folder.identity());
    if (swapped || recorder.steps.empty() || !recorder.steps.back().starts_with("left")) return;
    // On the way up, far below the folder moved: its handle was let go long ago.
    fs::rename(moved, tmp / "elsewhere" / "d");
    swapped = true;
  };
  const auto walked = walk_tree(*OpenFolder::open(tmp / "top"), recorder);
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(std::count(worked_in.begin(), worked_in.end(), elsewhere), 0);
  // It went up as far as the moved folder itself, and no farther.
  EXPECT_EQ(recorder.steps.back(), "left " + fs::path(moved).lexically_relative(tmp / "top").generic_string() + "/d");
  EXPECT_TRUE(fs::exists(tmp / "elsewhere" / "keep"));
}

}  // namespace
}  // namespace ql
