#pragma once
// The notes the content API holds for one version of the game in one environment.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/app_handle.hpp"
#include "lib/json_reader.hpp"
#include "lib/later.hpp"

namespace ql {

struct GameNotes {
  std::string notes;
  std::optional<std::string> published_at;

  friend bool operator==(const GameNotes&, const GameNotes&) = default;
};

// {"notes", "published_at"} in that order, "published_at" null when absent.
nlohmann::ordered_json game_notes_json(const GameNotes& notes);

// The API's body: an object (or a two-element array) with a text "notes" and a text-or-null
// "published_at"; the reader's reason when it has another shape or repeats one of them.
json_reader::Read<GameNotes> read_game_notes(std::string_view text);

// The path of the notes: "/games/notes/" + ("beta" | "release") + "/" + version. Validates first:
// invalid_env "Unknown environment", then invalid_option "Invalid version" (empty, a character other
// than 0-9 and ".", or exactly "." or "..", which URL handling would fold into another path).
Result<std::string> game_notes_path(std::string_view env, std::string_view version);

Result<GameNotes> fetch_game_notes(const AppHandle& app, std::string_view env, std::string_view version);

// The page command: fetch_game_notes's answer as game_notes_json shapes it, without holding a thread
// while the request is in flight.
Later<PageValue> get_game_notes(AppHandle& app, std::string_view env, std::string_view version);

}  // namespace ql
