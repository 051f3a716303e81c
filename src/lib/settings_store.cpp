#include "lib/settings_store.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "lib/file_io.hpp"
#include "lib/folder_lock.hpp"

namespace ql {
namespace {

namespace jr = json_reader;

std::mutex& settings_lock() {
  static auto* lock = new std::mutex();  // leaked: changes may run on detached threads until exit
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
  if (auto ok = jr::read_record(value, fields, "struct ControlsSettings"); !ok) return std::unexpected(ok.error());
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

// The file as a load sees it: the record, and whether a file exists that did not load (with its bytes
// when they could be read).
struct Loaded {
  LauncherSettings settings;
  bool unreadable = false;
  std::optional<std::string> bytes;
};

Loaded load_from(const std::filesystem::path& file) {
  auto bytes = read_file_if_exists(file);
  if (!bytes) return {LauncherSettings{}, true, std::nullopt};
  if (!*bytes) return {};
  auto settings = parse_settings(**bytes);
  if (!settings) return {LauncherSettings{}, true, std::move(*bytes)};
  return {std::move(*settings), false, std::nullopt};
}

// Keeps a file that did not load before a change replaces it, so the player's values are not lost
// silently. When no copy can be made the change fails and the file stays as it is.
Result<void> keep_unreadable_copy(const SettingsFiles& files, const Loaded& loaded) {
  if (!loaded.unreadable) return {};
  if (loaded.bytes) return replace_file(files.bad, files.bad.string() + ".tmp", *loaded.bytes);
  std::error_code error;
  std::filesystem::copy_file(files.file, files.bad, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(app_error_from_io(error));
  return {};
}

}  // namespace

std::optional<std::filesystem::path> settings_path(const EnvSource& env) {
  auto appdata = env.get("APPDATA");
  // An empty or relative value counts as not defined: it would put the settings in the working folder.
  if (!appdata || appdata->empty()) return std::nullopt;
  std::filesystem::path base(*appdata);
  if (!base.is_absolute()) return std::nullopt;
  return base / kSettingsFolderName / kSettingsFileName;
}

LauncherSettings load_settings(const EnvSource& env) {
  auto path = settings_path(env);
  if (!path) return {};
  return load_from(*path).settings;
}

Result<LauncherSettings> update_settings(const SettingsChange& change, const EnvSource& env) {
  std::lock_guard lock(settings_lock());
  auto path = settings_path(env);
  if (!path) {
    LauncherSettings settings;
    change(settings);
    return std::unexpected(app_error(ErrorKind::Io, std::string(kAppdataNotDefined)));
  }
  const SettingsFiles files = files_for(*path);
  std::error_code error;
  std::filesystem::create_directories(files.folder, error);
  if (error) return std::unexpected(app_error_from_io(error));
  auto folder_lock = FolderLock::acquire(files.folder);
  if (!folder_lock) return std::unexpected(std::move(folder_lock.error()));

  Loaded loaded = load_from(files.file);
  change(loaded.settings);
  auto text = settings_file_text(loaded.settings);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto kept = keep_unreadable_copy(files, loaded); !kept) return std::unexpected(std::move(kept.error()));
  if (auto written = replace_file(files.file, files.temp, *text); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(loaded.settings);
}

Result<LauncherSettings> save_game_options_setting(std::optional<std::string> language,
                                                   std::optional<std::uint8_t> scale, const EnvSource& env) {
  return update_settings(
      [&](LauncherSettings& s) {
        if (language) s.game_language = std::move(*language);
        if (scale) s.game_scale = *scale;
      },
      env);
}

Result<LauncherSettings> save_pad_style_setting(std::string style, const EnvSource& env) {
  return update_settings([&](LauncherSettings& s) { s.controls.pad_style = std::move(style); }, env);
}

Result<LauncherSettings> save_install_dir_setting(std::optional<std::string> folder, const EnvSource& env) {
  return update_settings([&](LauncherSettings& s) { s.install_dir = std::move(folder); }, env);
}

Result<LauncherSettings> reset_controls_setting(const EnvSource& env) {
  return update_settings(
      [](LauncherSettings& s) {
        s.controls.keyboard.clear();
        s.controls.gamepad.clear();
      },
      env);
}

Result<void> save_gpu_dedicated_setting(bool enabled, const EnvSource& env) {
  auto written = update_settings([&](LauncherSettings& s) { s.gpu_dedicated = enabled; }, env);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

jr::Read<LauncherSettings> parse_settings(std::string_view text) {
  auto value = jr::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  LauncherSettings settings;
  const jr::Field fields[] = {
      {"gpu_dedicated", jr::store_into(settings.gpu_dedicated, jr::read_bool)},
      {"install_dir", jr::store_into(settings.install_dir, jr::read_optional_string)},
      {"game_language", jr::store_into(settings.game_language, jr::read_optional_string)},
      {"game_scale", jr::store_into(settings.game_scale, jr::read_optional_u8)},
      {"controls", jr::store_into(settings.controls, read_controls)},
  };
  if (auto ok = jr::read_record(*value, fields, "struct LauncherSettings"); !ok) return std::unexpected(ok.error());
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
