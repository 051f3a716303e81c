#include "commands/utils/game_options/game_options.hpp"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <variant>

#include "lib/file_io.hpp"
#include "lib/install_base.hpp"
#include "lib/kept_copy.hpp"
#include "lib/path_text.hpp"
#include "lib/settings_store.hpp"
#include "lib/text_file.hpp"
#include "lib/try.hpp"
#include "lib/unicode_text.hpp"
#include "lib/utf8.hpp"

namespace ql {
namespace {

// Serialises every rewrite of a ".gameopts", from the read to the rename.
std::mutex& gameopts_lock() {
  static auto* lock = new std::mutex();  // leaked: lives until the process ends
  return *lock;
}

void log_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool is_file_here(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The folders of the installed environments (their "game.exe" is a regular file), in `order`.
std::vector<std::filesystem::path> installed_env_folders(const AppHandle& app,
                                                         std::span<const std::string_view> order) {
  std::vector<std::filesystem::path> folders;
  for (const auto env : order) {
    auto folder = resolve_env_dir(app, env);
    if (folder && is_file_here(*folder / "game.exe")) folders.push_back(std::move(*folder));
  }
  return folders;
}

std::optional<std::uint8_t> parse_scale(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

const std::string* first_with_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  for (const auto& line : lines)
    if (line.starts_with(prefix)) return &line;
  return nullptr;
}

// The player's lines may be in a file we cannot read (too large, a link to a device): it is moved
// aside rather than replaced by a file of our two lines.
Result<void> keep_unfit_aside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  const std::string name = path_to_utf8(file);
  std::error_code error;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(file, error)))
    return std::unexpected(app_error_from_io(name + " is a folder, not a file; left alone"));
  const auto kept = kept_copy_path(folder / kGameOptionsBadFile);
  if (!kept)
    return std::unexpected(app_error_from_io(
        name +
        " is not a file the launcher can read and could not be kept aside: every name for its copy is a folder"));
  if (auto moved = rename_file(file, *kept))
    return std::unexpected(app_error_from_io(
        moved, name + " is not a file the launcher can read and could not be kept aside as " + path_to_utf8(*kept)));
  log_line("[gameopts] " + name + " is not a file the launcher can read; kept as " + path_to_utf8(kept->filename()));
  return {};
}

}  // namespace

PageValue game_options_json(const GameOptions& options) {
  PageValue out = PageValue::object();
  out["language"] = options.language ? PageValue(*options.language) : PageValue(nullptr);
  out["scale"] = options.scale ? PageValue(*options.scale) : PageValue(nullptr);
  return out;
}

std::optional<std::string> normalize_language(std::string_view language) {
  std::string code = to_lower_unicode(trim_unicode(language));
  if (code.size() < 2 || code.size() > 8) return std::nullopt;
  for (const char c : code) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return std::nullopt;
  }
  return code;
}

Result<OptionFileLines> read_option_lines(const std::filesystem::path& file) {
  FileRead read = read_small_file(file, kMaxGameOptionsBytes);
  if (auto* error = std::get_if<AppError>(&read)) return std::unexpected(std::move(*error));
  OptionFileLines out;
  out.unfit = std::holds_alternative<UnfitFile>(read);
  const auto* bytes = std::get_if<std::string>(&read);
  if (bytes == nullptr) return out;  // missing, or not a file of ours to read: no lines
  out.utf8 = is_valid_utf8(*bytes);
  std::string_view text(*bytes);
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.empty()) out.lines.emplace_back(line);
  }
  return out;
}

void upsert_option_line(std::vector<std::string>& lines, std::string_view prefix, std::string_view value) {
  std::string wanted = std::string(prefix) + std::string(value);
  bool placed = false;
  for (auto it = lines.begin(); it != lines.end();) {
    if (!it->starts_with(prefix)) {
      ++it;
    } else if (!placed) {
      *it = wanted;
      placed = true;
      ++it;
    } else {
      it = lines.erase(it);
    }
  }
  if (!placed) lines.push_back(std::move(wanted));
}

Result<void> write_game_options(const std::filesystem::path& folder, const GameOptions& options) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return {};
  std::optional<std::string> language;
  if (options.language) {
    // A value from a hand-edited settings file could carry a line break into the file.
    language = normalize_language(*options.language);
    if (!language)
      log_line("[gameopts] language \"" + utf8_lossy(*options.language) + "\" is not a language code; not written");
  }
  if (!language && !options.scale) return {};

  std::lock_guard lock(gameopts_lock());
  const auto file = folder / kGameOptionsFile;
  auto old_file = QL_TRY(read_option_lines(file));
  if (old_file.unfit) QL_TRY(keep_unfit_aside(folder, file));
  const auto old_lines = std::move(old_file.lines);
  auto lines = old_lines;
  if (language) upsert_option_line(lines, kLanguagePrefix, *language);
  if (options.scale) upsert_option_line(lines, kScalePrefix, std::to_string(*options.scale));
  if (lines == old_lines) return {};
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return replace_file(file, folder / kGameOptionsTempFile, text);
}

GameOptions read_game_options(const AppHandle& app, std::optional<std::string_view> preferred) {
  auto order = kEnvironments;
  if (preferred == "beta") std::swap(order[0], order[1]);
  GameOptions options;
  for (const auto& folder : installed_env_folders(app, order)) {
    auto file = read_option_lines(folder / kGameOptionsFile);
    // Bytes that are not UTF-8 would reach the page as replacement characters.
    if (!file || !file->utf8) continue;
    const auto& lines = file->lines;
    if (!options.language) {
      if (const auto* line = first_with_prefix(lines, kLanguagePrefix)) {
        const auto value = trim_unicode(std::string_view(*line).substr(kLanguagePrefix.size()));
        if (!value.empty()) options.language = to_lower_unicode(value);
      }
    }
    if (!options.scale) {
      if (const auto* line = first_with_prefix(lines, kScalePrefix))
        options.scale = parse_scale(trim_unicode(std::string_view(*line).substr(kScalePrefix.size())));
    }
  }
  if (!options.language || !options.scale) {
    const LauncherSettings settings = load_settings(app.env());
    if (!options.language) options.language = settings.game_language;
    if (!options.scale) options.scale = settings.game_scale;
  }
  return options;
}

Result<void> store_game_options_in_settings(const AppHandle& app, const GameOptions& options) {
  QL_TRY(save_game_options_setting(options.language, options.scale, app.env()));
  return {};
}

Result<void> apply_game_options_all(const AppHandle& app, const GameOptions& options) {
  for (const auto& folder : installed_env_folders(app, kEnvironments)) QL_TRY(write_game_options(folder, options));
  return {};
}

void apply_game_options_env(const AppHandle& app, std::string_view env, const GameOptions& options) {
  auto folder = resolve_env_dir(app, env);
  if (!folder) return;
  if (auto written = write_game_options(*folder, options); !written)
    log_line("[gameopts] apply failed: " + app_error_display(written.error()));
}

void sync_game_options(const AppHandle& app, std::string_view env) {
  const GameOptions options = read_game_options(app, env);
  auto synced = store_game_options_in_settings(app, options);
  if (synced) synced = apply_game_options_all(app, options);
  if (!synced) log_line("[gameopts] sync failed: " + app_error_display(synced.error()));
}

PageValue get_game_options(AppHandle& app, const std::string& env) {
  return game_options_json(read_game_options(app, env));
}

Result<PageValue> set_game_options(AppHandle& app, std::optional<std::string> language,
                                   std::optional<std::uint8_t> scale) {
  GameOptions options;
  if (language) {
    options.language = normalize_language(*language);
    if (!options.language) return std::unexpected(app_error(ErrorKind::InvalidOption, "Invalid language code"));
  }
  if (scale && (*scale < 1 || *scale > 4))
    return std::unexpected(app_error(ErrorKind::InvalidOption, "Scale must be between 1 and 4"));
  options.scale = scale;
  QL_TRY(store_game_options_in_settings(app, options));
  QL_TRY(apply_game_options_all(app, options));
  return game_options_json(read_game_options(app, std::nullopt));
}

}  // namespace ql
