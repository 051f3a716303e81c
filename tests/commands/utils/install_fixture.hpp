#pragma once
// What the installation suites share: a fake handle with its own settings and application-data
// folders, a process list the test controls, and flags reset around every test.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_error.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::test {

class InstallTest : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path default_base() const { return tmp.path() / "roaming" / "games"; }
  // An installed environment: game.exe, meta.txt and a file of `bytes` bytes.
  void install(const std::filesystem::path& base, const std::string& env, const std::string& version = "1.0.0",
               std::size_t bytes = 1000);
  void store_install_dir(const std::string& folder);
  std::optional<std::string> stored_install_dir() const;
  // The payloads of one event, in order.
  std::vector<nlohmann::json> events(const std::string& name) const;

  TempDir tmp;
  std::shared_ptr<FakeApp> app;
  // Shows a game process or none; fail_lists() makes it unreadable.
  void set_game_running(bool running);
  std::shared_ptr<ScriptedProcessTable> processes = std::make_shared<ScriptedProcessTable>();
};

// Every file and folder under `root` (relative, folders with a trailing "/", links as "name -> target").
std::vector<std::string> tree_of(const std::filesystem::path& root);

// Far deeper than the walks hold folders open, so that every folder let go is reached again on the way
// up; shallow enough for Wine, where each call names its folder by a path as deep as the tree.
inline constexpr std::size_t kDeepTree = 128;
// A chain of `levels` folders named "d" in `folder`, with "leaf.txt" at its bottom: made a level at a
// time with one folder open, as no path reaches that deep.
void make_deep_tree(const std::filesystem::path& folder, std::size_t levels);
// Whether `folder` holds that chain, each level with nothing else in it, and its leaf at the bottom.
bool holds_deep_tree(const std::filesystem::path& folder, std::size_t levels);

}  // namespace ql::test
