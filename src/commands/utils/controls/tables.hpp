#pragma once
// The fixed vocabulary of the controls: the game's actions, the keyboard keys and pad buttons a player
// may name, the numbers the game's input file uses for them, and the game's built-in input map.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ql {

inline constexpr std::array<std::string_view, 8> kActions = {"UP", "DOWN", "LEFT", "RIGHT", "A", "B", "X", "Y"};
inline constexpr std::array<std::string_view, 4> kPadActions = {"A", "B", "X", "Y"};

struct KeyRow {
  std::string_view name;    // the page's keyboard-event code name
  std::uint32_t index;      // the game's key index
  std::uint32_t scan_code;  // set-1 make code; 0xE000 + code for an extended key
};

struct PadButtonRow {
  std::string_view name;
  std::optional<std::uint32_t> index;  // the game's button index; none for triggers and d-pad
};

std::span<const KeyRow> key_table();
std::span<const PadButtonRow> pad_button_table();

// The game's own map, used byte for byte wherever the game's file is missing or unusable.
inline constexpr std::string_view kDefaultInputMap =
    R"({"A":[2,40,36,96,-1],"B":[23,38,37,128,-2],"X":[21,113,100,21,-3],"Y":[1,98,132,1,-4],)"
    R"("UP":[89,22,105,89,-13],"DOWN":[88,18,99,88,-14],"RIGHT":[86,3,103,86,-16],"LEFT":[87,0,101,87,-15]})";

// Lookups, exact and case-sensitive.
const KeyRow* key_by_name(std::string_view name);
const KeyRow* key_by_index(std::uint32_t index);
const PadButtonRow* pad_button_by_name(std::string_view name);
// The button a code from -1 to -10 names; null for any other code.
const PadButtonRow* pad_button_by_code(std::int32_t code);

bool is_action(std::string_view name);
bool is_pad_action(std::string_view name);

}  // namespace ql
