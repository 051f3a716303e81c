#pragma once
// The game's own bindings of each action, read from an environment's "Saves/input.json".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_reader.hpp"
#include "lib/page_value.hpp"

namespace ql {

inline constexpr std::string_view kInputFilePath = "Saves/input.json";

struct GameBinding {
  std::vector<std::string> keys;     // key names; the first is the action's main key
  std::vector<std::string> buttons;  // pad button names
  friend bool operator==(const GameBinding&, const GameBinding&) = default;
};

// Always the eight actions, in byte order of their names.
using GameBindings = std::map<std::string, GameBinding>;

// Names one action's codes: only the low 32 bits of each code count; unknown and repeated names are
// left out, the rest keep the order of their first code.
GameBinding split_game_codes(std::span<const std::int64_t> codes);

// The whole numbers of a JSON array within the signed 64-bit range, in order; none for any other value.
std::vector<std::int64_t> integer_codes(const json_reader::Value& value);
// One integer code of a JSON value; nothing for fractions, texts, null and numbers beyond range.
std::optional<std::int64_t> integer_code(const json_reader::Value& element);
std::optional<std::int64_t> integer_code(const nlohmann::json& element);
// The value as a plain JSON value (objects in byte order of their keys; of repeated keys the last wins).
nlohmann::json plain_json(const json_reader::Value& value);
// The last member of that name, or null.
const json_reader::Value* find_member(const json_reader::Value& object, std::string_view key);

// The input map text parsed as one JSON object; nothing for anything else (a deep file is "not JSON").
std::optional<json_reader::Value> parse_input_map(std::string_view text);

// The game's bindings in that folder. Never fails: a file that is missing, unreadable, not UTF-8 or
// not one JSON object gives the default map's bindings; a member present in the file is used even
// when it is not an array.
GameBindings read_game_bindings(const std::filesystem::path& env_dir);

// {"A":{"keys":[...],"buttons":[...]},...} in the map's order.
PageValue game_bindings_json(const GameBindings& bindings);

}  // namespace ql
