#include "lib/settings_store.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <utility>

#include "lib/fd.hpp"
#include "lib/file_io.hpp"
#include "lib/folder_lock.hpp"
#include "lib/kept_copy.hpp"
#include "lib/path_text.hpp"
#include "lib/try.hpp"

namespace ql {
namespace {

namespace jr = json_reader;

AppError settings_error(const std::filesystem::path& file, std::string_view what) {
  return app_error(ErrorKind::Io, "The settings file " + path_to_utf8(file) + " " + std::string(what));
}

AppError settings_error(const std::filesystem::path& file, std::string_view what, const std::error_code& error) {
  return app_error_from_io(error, "The settings file " + path_to_utf8(file) + " " + std::string(what));
}

// Timed: a change waits for another of this process no longer than for another launcher.
std::timed_mutex& settings_lock() {
  static auto* lock = new std::timed_mutex();  // leaked: changes may run on detached threads until exit
  return *lock;
}

jr::Read<ControlsSettings> read_controls(const jr::Value& value) {
  ControlsSettings controls;
  const jr::Field fields[] = {
      {"keyboard",
       [&](const jr::Value& v) {
         return jr::read_string_map(
             v, [&](std::string k, std::string s) { controls.keyboard[std::move(k)] = std::move(s); });
       }},
      {"gamepad",
       [&](const jr::Value& v) {
         return jr::read_string_map(
             v, [&](std::string k, std::string s) { controls.gamepad[std::move(k)] = std::move(s); });
       }},
      {"pad_style", jr::store_into(controls.pad_style, jr::read_optional_string)},
  };
  QL_TRY(jr::read_record(value, fields, "struct ControlsSettings"));
  return controls;
}

// Where the store's files are, for one change.
struct SettingsFiles {
  std::filesystem::path folder;
  std::filesystem::path file;
  std::filesystem::path temp;
  std::filesystem::path bad;
};

SettingsFiles files_for(const std::filesystem::path& file) {
  const auto folder = file.parent_path();
  return {folder, file, folder / kSettingsTempFileName, folder / kSettingsBadFileName};
}

// The file as a load sees it: the record, and when a file exists that did not load, either its bytes
// (a regular file of a sane size that is not valid settings) or why it could not be used at all.
struct Loaded {
  LauncherSettings settings;
  std::optional<std::string> unreadable_bytes;
  std::optional<AppError> unusable;
};

// Opened without blocking (a FIFO in the file's place must not hang the event loop), once what a
// cut-short replace left is put right, and read only when it is a regular file of at most
// kMaxSettingsFileSize bytes.
Loaded load_from(const std::filesystem::path& file) {
  auto fd = open_replaced_file(file);
  if (!fd) {
    if (fd.error() == std::errc::no_such_file_or_directory) return {};
    return {{}, std::nullopt, settings_error(file, "cannot be read", fd.error())};
  }
  const auto facts = file_facts(*fd);
  if (!facts) return {{}, std::nullopt, settings_error(file, "cannot be read", facts.error())};
  if (facts->kind == FileKind::Directory) return {{}, std::nullopt, settings_error(file, "is a folder, not a file")};
  if (facts->kind != FileKind::Regular) return {{}, std::nullopt, settings_error(file, "is not a regular file")};
  const auto too_large = [&] { return settings_error(file, "is larger than 1 MiB"); };
  if (facts->size > kMaxSettingsFileSize) return {{}, std::nullopt, too_large()};

  // The size may change while we read: never hold more than the bound.
  std::string bytes;
  std::byte buffer[16384];
  for (;;) {
    auto n = read_some(*fd, buffer);
    if (!n) return {{}, std::nullopt, settings_error(file, "cannot be read", n.error())};
    if (*n == 0) break;
    if (bytes.size() + *n > kMaxSettingsFileSize) return {{}, std::nullopt, too_large()};
    bytes.append(reinterpret_cast<const char*>(buffer), *n);
  }
  auto settings = parse_settings(bytes);
  if (!settings) return {{}, std::move(bytes), std::nullopt};
  return {std::move(*settings), std::nullopt, std::nullopt};
}

// Keeps a file that did not load before a change replaces it, so the player's values are not lost
// silently; an earlier copy stays beside it. When no copy can be made the change fails and the file stays
// as it is.
Result<void> keep_unreadable_copy(const SettingsFiles& files, const Loaded& loaded) {
  if (!loaded.unreadable_bytes) return {};
  const auto kept = kept_copy_path(files.bad);
  if (!kept)
    return std::unexpected(settings_error(files.file, "is not valid settings and no name is free for its copy"));
  std::filesystem::path temp = *kept;
  temp += ".tmp";
  return replace_file(*kept, temp, *loaded.unreadable_bytes);
}

}  // namespace

std::optional<std::filesystem::path> settings_path(const EnvSource& env) {
  // An empty or relative value counts as not defined: it would put the settings in the working folder.
  auto base = absolute_path_var(env, "APPDATA");
  if (!base) return std::nullopt;
  return *base / kSettingsFolderName / kSettingsFileName;
}

LauncherSettings load_settings(const EnvSource& env) {
  auto path = settings_path(env);
  if (!path) return {};
  return load_from(*path).settings;
}

Result<LauncherSettings> update_settings(const SettingsChange& change, const EnvSource& env, Millis lock_wait,
                                         bool bound_this_process) {
  // One deadline for both locks: with `bound_this_process` the whole wait stays within `lock_wait`.
  const auto deadline = std::chrono::steady_clock::now() + lock_wait;
  auto path = settings_path(env);
  if (!path) {
    LauncherSettings settings;
    change(settings);
    return std::unexpected(app_error(ErrorKind::Io, std::string(kAppdataNotDefined)));
  }
  const SettingsFiles files = files_for(*path);
  // This process's other changes each end within their own bound, so only the event loop stops waiting.
  std::unique_lock lock(settings_lock(), std::defer_lock);
  if (bound_this_process) {
    (void)lock.try_lock_until(deadline);
  } else {
    lock.lock();
  }
  if (!lock)
    return std::unexpected(app_error(ErrorKind::Io, "The settings in " + path_to_utf8(files.file) + " are busy"));
  std::error_code error;
  std::filesystem::create_directories(files.folder, error);
  if (error) return std::unexpected(app_error_from_io(error));
  // Another launcher process must not interleave its read-modify-write (same temporary name) with ours.
  const auto left =
      bound_this_process
          ? std::max(Millis(0), std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()))
          : lock_wait;
  const auto folder_lock = FolderLock::acquire(files.folder, left);
  if (!folder_lock) {
    if (folder_lock.error().timed_out)
      return std::unexpected(
          app_error(ErrorKind::Io, "Another launcher is using the settings in " + path_to_utf8(files.file)));
    return std::unexpected(settings_error(files.file, "cannot be locked", folder_lock.error().error));
  }

  Loaded loaded = load_from(files.file);
  // A file that is not a regular one of a sane size is left alone: nothing is copied from it or
  // written over it, and the player learns what is wrong with it.
  if (loaded.unusable) return std::unexpected(std::move(*loaded.unusable));
  change(loaded.settings);
  const auto text = QL_TRY(settings_file_text(loaded.settings));
  QL_TRY(keep_unreadable_copy(files, loaded));
  QL_TRY(replace_file(files.file, files.temp, text));
  return std::move(loaded.settings);
}

namespace {

// A change from the event-loop thread waits within its short bound for everything; others as usual.
Result<LauncherSettings> update_on(std::optional<Millis> event_loop_wait, const SettingsChange& change,
                                   const EnvSource& env) {
  if (event_loop_wait) return update_settings(change, env, *event_loop_wait, true);
  return update_settings(change, env);
}

}  // namespace

Result<LauncherSettings> save_game_options_setting(std::optional<std::string> language,
                                                   std::optional<std::uint8_t> scale, const EnvSource& env) {
  return update_settings(
      [&](LauncherSettings& s) {
        if (language) s.game_language = std::move(*language);
        if (scale) s.game_scale = *scale;
      },
      env);
}

Result<LauncherSettings> save_pad_style_setting(std::string style, const EnvSource& env,
                                                std::optional<Millis> event_loop_wait) {
  return update_on(
      event_loop_wait, [&](LauncherSettings& s) { s.controls.pad_style = std::move(style); }, env);
}

Result<LauncherSettings> save_install_dir_setting(std::optional<std::string> folder, const EnvSource& env) {
  return update_settings([&](LauncherSettings& s) { s.install_dir = std::move(folder); }, env);
}

Result<LauncherSettings> reset_controls_setting(const EnvSource& env, std::optional<Millis> event_loop_wait) {
  return update_on(
      event_loop_wait,
      [](LauncherSettings& s) {
        s.controls.keyboard.clear();
        s.controls.gamepad.clear();
      },
      env);
}

Result<void> save_gpu_dedicated_setting(bool enabled, const EnvSource& env, std::optional<Millis> event_loop_wait) {
  QL_TRY(update_on(
      event_loop_wait, [&](LauncherSettings& s) { s.gpu_dedicated = enabled; }, env));
  return {};
}

Result<void> save_control_binding_setting(const ControlsRule& rule, const EnvSource& env,
                                          std::optional<Millis> event_loop_wait) {
  Result<void> outcome;
  QL_TRY(update_on(
      event_loop_wait, [&](LauncherSettings& s) { outcome = rule(s.controls); }, env));
  return outcome;
}

jr::Read<LauncherSettings> parse_settings(std::string_view text) {
  const auto value = QL_TRY(jr::parse(text));
  LauncherSettings settings;
  const jr::Field fields[] = {
      {"gpu_dedicated", jr::store_into(settings.gpu_dedicated, jr::read_bool)},
      {"install_dir", jr::store_into(settings.install_dir, jr::read_optional_string)},
      {"game_language", jr::store_into(settings.game_language, jr::read_optional_string)},
      {"game_scale", jr::store_into(settings.game_scale, jr::read_optional_u8)},
      {"controls", jr::store_into(settings.controls, read_controls)},
  };
  QL_TRY(jr::read_record(value, fields, "struct LauncherSettings"));
  return settings;
}

nlohmann::ordered_json controls_json(const ControlsSettings& controls) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["keyboard"] = nlohmann::ordered_json::object();
  for (const auto& [action, key] : controls.keyboard) out["keyboard"][action] = key;
  out["gamepad"] = nlohmann::ordered_json::object();
  for (const auto& [action, button] : controls.gamepad) out["gamepad"][action] = button;
  out["pad_style"] = controls.pad_style ? nlohmann::ordered_json(*controls.pad_style) : nlohmann::ordered_json();
  return out;
}

Result<std::string> settings_file_text(const LauncherSettings& settings) {
  const auto optional_text = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["gpu_dedicated"] = settings.gpu_dedicated;
  out["install_dir"] = optional_text(settings.install_dir);
  out["game_language"] = optional_text(settings.game_language);
  out["game_scale"] = settings.game_scale ? nlohmann::ordered_json(*settings.game_scale) : nlohmann::ordered_json();
  out["controls"] = controls_json(settings.controls);
  try {
    return out.dump(2);
  } catch (const std::exception& error) {
    return std::unexpected(app_error(ErrorKind::Io, error.what()));
  }
}

}  // namespace ql
