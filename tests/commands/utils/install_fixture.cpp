#include "install_fixture.hpp"

#include <algorithm>
#include <fstream>

#include "lib/fd.hpp"
#include "lib/folder_tree.hpp"
#include "lib/game_process_name.hpp"
#include "lib/operation_flags.hpp"
#include "lib/settings_store.hpp"

namespace ql::test {
namespace fs = std::filesystem;

namespace {
void reset_flags() {
  operation_flags().download_in_progress = false;
  operation_flags().migration_in_progress = false;
  operation_flags().download_cancelled = false;
  operation_flags().uninstall_in_progress = false;
  operation_flags().extraction_in_progress = false;
  operation_flags().launcher_update_in_progress = false;
  operation_flags().launches_starting = 0;
}
}  // namespace

void InstallTest::SetUp() {
  reset_flags();
  app = std::make_shared<FakeApp>();
  fs::create_directories(tmp.path() / "appdata");
  app->env_vars().set("APPDATA", (tmp.path() / "appdata").string());
  app->set_app_data_dir(tmp.path() / "roaming");
  app->capabilities().processes = processes;
}

void InstallTest::set_game_running(bool running) {
  processes->set_script({running ? ScriptedProcessTable::Snapshot{{4242, std::string(kGameProcessName)}}
                                 : ScriptedProcessTable::Snapshot{}});
}

void InstallTest::TearDown() { reset_flags(); }

void InstallTest::install(const fs::path& base, const std::string& env, const std::string& version, std::size_t bytes) {
  const fs::path folder = base / env;
  fs::create_directories(folder / "Saves");
  std::ofstream(folder / "game.exe") << "#!/bin/sh\n";
  std::ofstream(folder / "meta.txt") << version;
  std::ofstream(folder / "Saves" / "data.bin") << std::string(bytes, 'd');
}

void InstallTest::store_install_dir(const std::string& folder) {
  ASSERT_TRUE(save_install_dir_setting(folder, app->env()));
}

std::optional<std::string> InstallTest::stored_install_dir() const { return load_settings(app->env()).install_dir; }

std::vector<nlohmann::json> InstallTest::events(const std::string& name) const {
  std::vector<nlohmann::json> out;
  for (const auto& e : app->events())
    if (e.name == name) out.push_back(nlohmann::json::parse(e.payload.dump()));
  return out;
}

std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      out.push_back(rel + "/");
    } else {
      out.push_back(rel);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void make_deep_tree(const fs::path& folder, std::size_t levels) {
  fs::create_directories(folder);
  auto at = OpenFolder::open(folder, FollowLinks::No);
  ASSERT_TRUE(at) << at.error().message();
  for (std::size_t level = 0; level < levels; ++level) {
    ASSERT_TRUE(at->make_folder("d")) << level;
    auto child = at->child("d");
    ASSERT_TRUE(child) << level << ": " << child.error().message();
    at = std::move(child);
  }
  auto leaf = at->create_file("leaf.txt");
  ASSERT_TRUE(leaf) << leaf.error().message();
  ASSERT_TRUE(write_all(*leaf, std::string_view("leaf")));
}

bool holds_deep_tree(const fs::path& folder, std::size_t levels) {
  auto at = OpenFolder::open(folder, FollowLinks::No);
  if (!at) return false;
  for (std::size_t level = 0; level < levels; ++level) {
    const auto names = at->names();
    // The top may hold more; each level of the chain holds the next alone.
    if (!names || (level > 0 && names->size() != 1) || std::find(names->begin(), names->end(), "d") == names->end())
      return false;
    auto child = at->child("d");
    if (!child) return false;
    at = std::move(child);
  }
  const auto names = at->names();
  const auto leaf = at->info("leaf.txt");
  return names && names->size() == 1 && leaf && leaf->kind == EntryKind::File && leaf->size == 4;
}

}  // namespace ql::test
