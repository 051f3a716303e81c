#pragma once
// The move of the install directory: every installed environment goes to the new base, renamed when
// the file system allows it and otherwise copied through a staging folder and verified; a failure puts
// back what was placed. Blocking: it runs on the blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

inline constexpr std::string_view kWriteProbeName = ".quillomarch_write_test";
// The code of a move or a choice that could not be stored in the settings.
inline constexpr std::string_view kSettingsNotSaved = "SETTINGS_NOT_SAVED";

struct TreeMeasure {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const TreeMeasure&, const TreeMeasure&) = default;
};

// Files and bytes under a folder (the folder itself followed when it is a link). Symbolic links inside
// are never followed: each counts as one file of its own length, as the copy writes it. Entries that are
// neither folders, files nor links are left out, as the copy leaves them. A folder that cannot be listed
// counts nothing.
TreeMeasure measure_tree(const std::filesystem::path& folder);

// The whole percentage of done over total: 0 for no total, cut towards zero, at most 100.
int migration_percent(std::uint64_t done, std::uint64_t total);

struct MigrationProgress {
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  AppHandle* app = nullptr;
  std::chrono::steady_clock::time_point last{};
  std::chrono::milliseconds interval{150};

  void emit_now() const;
  // Emits when the interval has passed since the last event. At most 99: the move is not done until
  // its last step, and a step after the last byte (the staging folder's rename) can still fail.
  void emit_when_due();
};

// Copies a tree (links as links, permission bits and modification times kept) and counts the bytes
// into `progress`. It removes nothing on failure.
Result<void> copy_tree_with_progress(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     MigrationProgress& progress);

// Seams for the move's tests: how folders are renamed.
struct MigrationHooks {
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

// The move itself, after the command's checks. `value` is what "install_dir" becomes (none: the default
// base). Gives the old folders whose deletion failed, joined with " ; ", or nothing.
Result<std::optional<std::string>> migrate_install_dir(AppHandle& app, const std::filesystem::path& current,
                                                       const std::filesystem::path& target,
                                                       const std::optional<std::string>& value,
                                                       const MigrationHooks& hooks = {});

// The two paths name the same folder when written alike: repeated separators, trailing separators and
// "." components aside, every name compared exactly.
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ql
