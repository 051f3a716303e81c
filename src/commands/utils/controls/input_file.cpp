#include "commands/utils/controls/input_file.hpp"

#include <array>
#include <mutex>
#include <system_error>
#include <variant>

#include "commands/utils/controls/controls_log.hpp"
#include "commands/utils/controls/game_bindings.hpp"
#include "commands/utils/controls/session.hpp"
#include "commands/utils/controls/tables.hpp"
#include "lib/file_io.hpp"
#include "lib/game_process_name.hpp"
#include "lib/install_base.hpp"
#include "lib/path_text.hpp"
#include "lib/settings_store.hpp"
#include "lib/text_file.hpp"
#include "lib/try.hpp"
#include "platform/process_table.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;
namespace jr = json_reader;
using nlohmann::json;

// Serialises every preparation and restore of input files, and guards the folder awaiting restore.
struct InputFiles {
  std::mutex lock;
  std::optional<fs::path> pending_restore;
};

InputFiles& input_files() {
  static auto* files = new InputFiles();  // leaked: the watcher may restore until the process exits
  return *files;
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::vector<std::int64_t> codes_of(const json* member, bool (*keep)(std::int64_t)) {
  std::vector<std::int64_t> codes;
  if (!member || !member->is_array()) return codes;
  for (const auto& element : *member) {
    if (auto code = integer_code(element); code && keep(*code)) codes.push_back(*code);
  }
  return codes;
}

bool non_negative(std::int64_t code) { return code >= 0; }
bool negative(std::int64_t code) { return code < 0; }

const json* find(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The game's later changes to keyboard codes survive; the pad codes return to what they were.
std::string merged_text(const std::string& current_text, const std::string& base_text) {
  const auto current = parse_input_map(current_text);
  const auto base = parse_input_map(base_text);
  if (!current || !base) return base_text;
  json merged = plain_json(*current);
  const json base_map = plain_json(*base);
  const json current_map = merged;
  for (const std::string_view action : kActions) {
    const json* mine = find(current_map, action);
    const json* theirs = find(base_map, action);
    if (!mine && !theirs) continue;
    auto codes = codes_of(mine, non_negative);
    const auto pad = codes_of(theirs, negative);
    codes.insert(codes.end(), pad.begin(), pad.end());
    merged[std::string(action)] = codes;
  }
  return compact(merged);
}

AppError unreadable(const fs::path& path, const AppError& error) {
  return app_error(ErrorKind::Io, "Cannot read " + path_to_utf8(path) + ": " + error.message);
}

Result<void> remove_file(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) return std::unexpected(app_error_from_io(error, "Cannot remove " + path_to_utf8(path)));
  return {};
}

// Backup first, then the file; a failed file write takes the fresh backup away again, so the folder
// is exactly as it was. True when the folder is now prepared.
Result<bool> prepare_folder(const fs::path& folder, const std::map<std::string, std::string>& gamepad) {
  QL_TRY(restore_input_backup(folder));
  const fs::path input = folder / kInputFilePath;
  TextRead read = read_text_file(input);
  std::optional<std::string> previous;
  if (auto* text = std::get_if<std::string>(&read)) {
    previous = std::move(*text);
  } else if (auto* error = std::get_if<AppError>(&read)) {
    // Only a file that is not there counts as absent: the player's file is never overwritten unseen.
    return std::unexpected(unreadable(input, *error));
  } else if (std::holds_alternative<NotUtf8>(read)) {
    return std::unexpected(app_error_from_io("input.json is not UTF-8 text"));
  }
  const auto next = apply_pad_bindings(previous, gamepad);
  if (!next) return false;
  QL_TRY(write_file_atomic(folder / kInputBackupPath, input_backup_json({previous, *next})));
  if (auto written = write_file_atomic(input, *next); !written) {
    AppError error = std::move(written.error());
    if (auto removed = remove_file(folder / kInputBackupPath); !removed) {
      error.message += "; the backup could not be removed: " + removed.error().message;
    }
    return std::unexpected(std::move(error));
  }
  return true;
}

}  // namespace

std::string input_backup_json(const InputBackup& backup) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["original"] = backup.original ? nlohmann::ordered_json(*backup.original) : nlohmann::ordered_json();
  out["written"] = backup.written;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<InputBackup> parse_input_backup(std::string_view text) {
  auto value = jr::parse(text);
  if (!value) return std::nullopt;
  InputBackup backup;
  bool has_written = false;
  const jr::Field fields[] = {
      {"original", jr::store_into(backup.original, jr::read_optional_string)},
      {"written",
       [&](const jr::Value& v) -> std::expected<void, jr::Reason> {
         backup.written = QL_TRY(jr::read_string(v));
         has_written = true;
         return {};
       }},
  };
  if (!jr::read_record(*value, fields, "struct InputBackup") || !has_written) return std::nullopt;
  return backup;
}

std::optional<std::string> apply_pad_bindings(const std::optional<std::string>& text,
                                              const std::map<std::string, std::string>& gamepad) {
  if (gamepad.empty()) return std::nullopt;
  std::optional<jr::Value> parsed;
  if (text) parsed = parse_input_map(*text);
  if (!parsed) parsed = parse_input_map(kDefaultInputMap);
  json base = plain_json(*parsed);
  for (const auto& [action, button] : gamepad) {
    if (!is_pad_action(action)) continue;
    auto codes = codes_of(find(base, action), non_negative);
    const PadButtonRow* row = pad_button_by_name(button);
    if (row && row->index) {
      const auto code = -static_cast<std::int64_t>(*row->index) - 1;
      // One button serves one action: the others lose it.
      for (const std::string_view other : kActions) {
        if (other == action) continue;
        const json* member = find(base, other);
        if (!member) continue;
        std::vector<std::int64_t> kept;
        for (const auto c : codes_of(member, [](std::int64_t) { return true; })) {
          if (c != code) kept.push_back(c);
        }
        base[std::string(other)] = kept;
      }
      codes.push_back(code);
    }
    base[action] = codes;
  }
  return compact(base);
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error)
    return std::unexpected(app_error_from_io(error, "Cannot make the folder " + path_to_utf8(target.parent_path())));
  fs::path temp = target;
  temp.replace_extension("tmp");
  return replace_file(target, temp, bytes);
}

Result<void> restore_input_backup(const fs::path& folder) {
  const fs::path backup_path = folder / kInputBackupPath;
  const fs::path input = folder / kInputFilePath;
  TextRead read = read_text_file(backup_path);
  if (std::holds_alternative<FileAbsent>(read)) return {};
  // A backup that cannot be read now may read later: it is kept.
  if (auto* error = std::get_if<AppError>(&read)) return std::unexpected(unreadable(backup_path, *error));
  const auto* text = std::get_if<std::string>(&read);
  const auto backup = text ? parse_input_backup(*text) : std::nullopt;
  if (!backup) return remove_file(backup_path);

  const std::string base = backup->original.value_or(std::string(kDefaultInputMap));
  const TextRead current = read_text_file(input);
  const auto* current_text = std::get_if<std::string>(&current);
  if (!current_text) {
    if (backup->original) QL_TRY(write_file_atomic(input, *backup->original));
  } else if (*current_text == backup->written) {
    if (backup->original) {
      QL_TRY(write_file_atomic(input, *backup->original));
    } else {
      QL_TRY(remove_file(input));
    }
  } else {
    QL_TRY(write_file_atomic(input, merged_text(*current_text, base)));
  }
  return remove_file(backup_path);
}

Result<void> prepare_input_file(AppHandle& app, const std::string& env) {
  auto folder = resolve_env_dir(app, env);
  if (!folder) return {};
  const ControlsSettings controls = load_settings(app.env()).controls;
  const GameBindings game = read_game_bindings(*folder);
  {
    InputFiles& files = input_files();
    std::lock_guard lock(files.lock);
    // While a game of an earlier launch is not restored yet, no file changes in any folder.
    if (!files.pending_restore) {
      auto prepared = prepare_folder(*folder, controls.gamepad);
      if (!prepared) {
        controls_log("input.json not prepared: " + prepared.error().message);
        // Without pad bindings nothing of the player's was to be written: the game starts as it is.
        if (!controls.gamepad.empty())
          return std::unexpected(app_error(
              ErrorKind::Io,
              "The controller bindings could not be written into the game's input file: " + prepared.error().message));
      } else if (*prepared) {
        files.pending_restore = *folder;
      }
    }
  }
  // The session follows the game's processes; the handle outlives it (hosts live until the process ends).
  start_controls_session(app, controls, game, [&app] {
    const auto& processes = app.capabilities().processes;
    return processes ? platform::pids_named(*processes, kGameProcessName) : std::vector<std::uint32_t>{};
  });
  return {};
}

void restore_input_file() {
  end_controls_session();
  InputFiles& files = input_files();
  std::lock_guard lock(files.lock);
  const auto folder = std::exchange(files.pending_restore, std::nullopt);
  if (!folder) return;
  if (auto restored = restore_input_backup(*folder); !restored) {
    controls_log("input.json not restored: " + restored.error().message);
  }
}

void restore_all_envs_input(AppHandle& app) {
  for (const std::string_view env : kEnvironments) {
    auto folder = resolve_env_dir(app, env);
    if (!folder) continue;
    Result<void> restored;
    {
      InputFiles& files = input_files();
      std::lock_guard lock(files.lock);
      // A launch of this process got there first: its fresh backup is not an old one.
      if (files.pending_restore == *folder) continue;
      restored = restore_input_backup(*folder);
    }
    if (!restored) controls_log("restore of " + std::string(env) + " failed: " + restored.error().message);
  }
}

}  // namespace ql
