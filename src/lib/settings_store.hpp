#pragma once
// The launcher's settings file "launcher_settings.json" under $APPDATA/com.quillomarch.launcher.
// Nothing is cached: every load reads the file afresh, and every change is a read-modify-write of the
// whole file under one lock (a process-wide mutex plus an advisory lock on the settings folder, so that
// two launcher processes cannot interleave), written to "launcher_settings.json.tmp", fsynced and
// renamed over the file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "lib/app_error.hpp"
#include "lib/env.hpp"
#include "lib/json_reader.hpp"
#include "lib/timings.hpp"

namespace ql {

struct ControlsSettings {
  std::map<std::string, std::string> keyboard;  // action -> key name, in byte order of the action
  std::map<std::string, std::string> gamepad;   // action -> pad button name
  std::optional<std::string> pad_style;

  friend bool operator==(const ControlsSettings&, const ControlsSettings&) = default;
};

struct LauncherSettings {
  bool gpu_dedicated = false;
  std::optional<std::string> install_dir;
  std::optional<std::string> game_language;
  std::optional<std::uint8_t> game_scale;
  ControlsSettings controls;

  friend bool operator==(const LauncherSettings&, const LauncherSettings&) = default;
};

// The settings live in a folder named after the application identifier.
inline constexpr std::string_view kSettingsFolderName = build::kIdentifier;
inline constexpr std::string_view kSettingsFileName = "launcher_settings.json";
inline constexpr std::string_view kSettingsTempFileName = "launcher_settings.json.tmp";
// Where the first file that could not be read as settings is kept before a change replaces it.
inline constexpr std::string_view kSettingsBadFileName = "launcher_settings.json.bad";
inline constexpr std::string_view kAppdataNotDefined = "APPDATA is not defined";
// A larger file, or one that is not a regular file, is not read as settings.
inline constexpr std::uintmax_t kMaxSettingsFileSize = 1024u * 1024u;

// The file's path, or nothing when "APPDATA" is unset, empty or not an absolute path.
std::optional<std::filesystem::path> settings_path(const EnvSource& env = process_env());

// The settings as stored; the defaults when the file is missing or cannot be read as settings (not a
// regular file, larger than kMaxSettingsFileSize, or not valid settings). Never fails, never blocks
// on what stands in the file's place, and takes no lock.
LauncherSettings load_settings(const EnvSource& env = process_env());

// A change applied to the freshly loaded record under the settings lock. It must not call the store.
using SettingsChange = std::function<void(LauncherSettings&)>;

// The common read-modify-write of every change: the record as written, or why nothing was written.
// A file that is not valid settings is kept as "launcher_settings.json.bad" (a later one beside it, as
// kept_copy_path names it) and replaced; one that is
// not a regular file of a sane size fails the change with an io error naming it. Another launcher
// process holding the lock is waited for at most `lock_wait`; with `bound_this_process` (a change on
// the event-loop thread) so is another change of this process, within the same `lock_wait`.
Result<LauncherSettings> update_settings(const SettingsChange& change, const EnvSource& env = process_env(),
                                         Millis lock_wait = Timings{}.settings_lock_wait,
                                         bool bound_this_process = false);

// The named changes. An absent language or scale leaves the stored one unchanged. Those the sync
// commands make take `event_loop_wait`, the whole wait's bound there (`settings_lock_wait_event_loop`).
Result<LauncherSettings> save_game_options_setting(std::optional<std::string> language,
                                                   std::optional<std::uint8_t> scale,
                                                   const EnvSource& env = process_env());
Result<LauncherSettings> save_pad_style_setting(std::string style, const EnvSource& env = process_env(),
                                                std::optional<Millis> event_loop_wait = std::nullopt);
// An absent folder goes back to the default install base.
Result<LauncherSettings> save_install_dir_setting(std::optional<std::string> folder,
                                                  const EnvSource& env = process_env());
// Empties both binding maps; the pad style stays.
Result<LauncherSettings> reset_controls_setting(const EnvSource& env = process_env(),
                                                std::optional<Millis> event_loop_wait = std::nullopt);
Result<void> save_gpu_dedicated_setting(bool enabled, const EnvSource& env = process_env(),
                                        std::optional<Millis> event_loop_wait = std::nullopt);
// The controls mapping's binding rule, run on the freshly loaded controls under the settings lock. It
// leaves the controls untouched when it refuses.
using ControlsRule = std::function<Result<void>(ControlsSettings&)>;
// Writes the record whether or not the rule accepted the change (a refusal writes it unchanged). The
// store's failure comes first; otherwise the rule's refusal.
Result<void> save_control_binding_setting(const ControlsRule& rule, const EnvSource& env = process_env(),
                                          std::optional<Millis> event_loop_wait = std::nullopt);

// The record read from the file's text, or the first fault found.
json_reader::Read<LauncherSettings> parse_settings(std::string_view text);
// The file's text: two-space indent, all five keys, null for unset values, no final line feed.
Result<std::string> settings_file_text(const LauncherSettings& settings);
// The controls as one object with "keyboard", "gamepad", "pad_style" in that order (compact when dumped).
nlohmann::ordered_json controls_json(const ControlsSettings& controls);

}  // namespace ql
