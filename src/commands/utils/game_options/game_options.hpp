#pragma once
// The game's language and window scale, kept in the launcher's settings and in the ".gameopts" file of
// every installed environment (one option per line, "--lang=" and "--scale="; other lines are the
// game's own and stay where they are).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"

namespace ql {

inline constexpr std::string_view kGameOptionsFile = ".gameopts";
inline constexpr std::string_view kGameOptionsTempFile = ".gameopts.tmp";
// Where the first ".gameopts" that is not ours to read is kept before a new one is written.
inline constexpr std::string_view kGameOptionsBadFile = ".gameopts.bad";
inline constexpr std::string_view kLanguagePrefix = "--lang=";
inline constexpr std::string_view kScalePrefix = "--scale=";

struct GameOptions {
  std::optional<std::string> language;
  std::optional<std::uint8_t> scale;

  friend bool operator==(const GameOptions&, const GameOptions&) = default;
};

// {"language", "scale"} in that order, null for an absent value.
PageValue game_options_json(const GameOptions& options);

// The language as set_game_options stores it (trimmed, lower-cased, 2-8 bytes of ASCII letters, digits
// and "-"), or nothing when it is not a language code.
std::optional<std::string> normalize_language(std::string_view language);

// Larger than any options file the game or the launcher writes.
inline constexpr std::uint64_t kMaxGameOptionsBytes = 64 * 1024;

struct OptionFileLines {
  std::vector<std::string> lines;
  // False: the lines are kept as they are when the file is rewritten, but they give no options.
  bool utf8 = true;
  // The file is there but not a regular file of at most kMaxGameOptionsBytes: it gives no lines.
  bool unfit = false;
};

// The file's lines: split at "\n" (a "\r" before it dropped), each trimmed of Unicode white space,
// blank ones dropped. A missing file has none, and so has one that is not a regular file of at most
// kMaxGameOptionsBytes (a FIFO, a device link, a huge file); one that exists but cannot be read is an
// io error. Bytes that are not UTF-8 are kept as they are.
Result<OptionFileLines> read_option_lines(const std::filesystem::path& file);

// Replaces the first line starting with `prefix` by prefix + value and removes later ones; appends
// the line when none starts with it.
void upsert_option_line(std::vector<std::string>& lines, std::string_view prefix, std::string_view value);

// Writes the present options into folder/.gameopts through ".gameopts.tmp"; nothing when the folder
// is not a directory, when both are absent, or when the lines would not change. A language that is
// not a language code (a hand-edited settings file) is logged and not written. An unfit ".gameopts"
// is never written over: it is renamed to ".gameopts.bad" first (or, when an earlier copy is there, to
// the next name kept_copy_path gives) and logged; a folder there, or one that cannot be moved, is left
// alone and the write fails.
Result<void> write_game_options(const std::filesystem::path& folder, const GameOptions& options);

// The options as the files give them (the preferred environment's first when it is "beta", then the
// other installed one), each missing one from the settings. Never fails.
GameOptions read_game_options(const AppHandle& app, std::optional<std::string_view> preferred);

Result<void> store_game_options_in_settings(const AppHandle& app, const GameOptions& options);
// Writes into every installed environment, "stable" then "beta"; the first failure ends the walk.
Result<void> apply_game_options_all(const AppHandle& app, const GameOptions& options);
// Writes into one environment's folder (which need not hold the game); a failure is logged.
void apply_game_options_env(const AppHandle& app, std::string_view env, const GameOptions& options);
// After the game: reads the options back (the environment's file first), stores them and spreads
// them to every installed environment; a failure is logged.
void sync_game_options(const AppHandle& app, std::string_view env);

// Page commands.
PageValue get_game_options(AppHandle& app, const std::string& env);
Result<PageValue> set_game_options(AppHandle& app, std::optional<std::string> language,
                                   std::optional<std::uint8_t> scale);

}  // namespace ql
