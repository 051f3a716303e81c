#pragma once
// The game's input file for one run of the game: before a launch the player's pad bindings of A, B, X
// and Y to buttons the game reads are written into "Saves/input.json" (keeping a backup), and the
// controls session starts; after the game the session ends and the file is put back, keeping what the
// game itself changed meanwhile. Failures are logged; only a preparation that cannot write the player's
// pad bindings fails its caller, since the game would run without them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

inline constexpr std::string_view kInputBackupPath = "Saves/input.json.launcher-backup";

// Prepares the environment's input file and starts the controls session. When there are pad bindings
// and they cannot be written into the file, the session does not start and the failure is answered
// (io "The controller bindings could not be written into the game's input file: ..."); the folder is
// left as a failed preparation leaves it.
Result<void> prepare_input_file(AppHandle& app, const std::string& env);
// Ends the controls session and restores the file this process prepared, if any.
void restore_input_file();
// At start-up: restores a backup left in "stable", then "beta" (not the folder a launch of this
// process has prepared meanwhile).
void restore_all_envs_input(AppHandle& app);

// What the backup holds: the file before the launcher changed it (none: there was no file) and the
// exact text the launcher wrote.
struct InputBackup {
  std::optional<std::string> original;
  std::string written;
  friend bool operator==(const InputBackup&, const InputBackup&) = default;
};

// {"original":...,"written":...}, compact.
std::string input_backup_json(const InputBackup& backup);
// An object (a missing "original" is null, other members ignored) or an array in field order; nothing
// when unusable (no "written", a wrong type, a repeated member, anything else).
std::optional<InputBackup> parse_input_backup(std::string_view text);

// The file text with the pad bindings applied; nothing when there is nothing to write (no pad binding).
std::optional<std::string> apply_pad_bindings(const std::optional<std::string>& text,
                                              const std::map<std::string, std::string>& gamepad);

// Puts back the folder's input file from its backup and removes the backup. A backup that cannot be
// read is kept (the failure is returned); one that reads but is unusable is removed.
Result<void> restore_input_backup(const std::filesystem::path& env_dir);

// Writes through the sibling temporary file (the target's last extension replaced by "tmp"), after
// creating missing parent folders.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace ql
