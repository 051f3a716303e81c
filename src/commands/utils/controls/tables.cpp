#include "commands/utils/controls/tables.hpp"

#include <algorithm>

namespace ql {
namespace {

constexpr KeyRow kKeys[] = {
    {"KeyA", 0, 0x1E},
    {"KeyB", 1, 0x30},
    {"KeyC", 2, 0x2E},
    {"KeyD", 3, 0x20},
    {"KeyE", 4, 0x12},
    {"KeyF", 5, 0x21},
    {"KeyG", 6, 0x22},
    {"KeyH", 7, 0x23},
    {"KeyI", 8, 0x17},
    {"KeyJ", 9, 0x24},
    {"KeyK", 10, 0x25},
    {"KeyL", 11, 0x26},
    {"KeyM", 12, 0x32},
    {"KeyN", 13, 0x31},
    {"KeyO", 14, 0x18},
    {"KeyP", 15, 0x19},
    {"KeyQ", 16, 0x10},
    {"KeyR", 17, 0x13},
    {"KeyS", 18, 0x1F},
    {"KeyT", 19, 0x14},
    {"KeyU", 20, 0x16},
    {"KeyV", 21, 0x2F},
    {"KeyW", 22, 0x11},
    {"KeyX", 23, 0x2D},
    {"KeyY", 24, 0x15},
    {"KeyZ", 25, 0x2C},
    {"Digit1", 26, 0x02},
    {"Digit2", 27, 0x03},
    {"Digit3", 28, 0x04},
    {"Digit4", 29, 0x05},
    {"Digit5", 30, 0x06},
    {"Digit6", 31, 0x07},
    {"Digit7", 32, 0x08},
    {"Digit8", 33, 0x09},
    {"Digit9", 34, 0x0A},
    {"Digit0", 35, 0x0B},
    {"Enter", 36, 0x1C},
    {"Escape", 37, 0x01},
    {"Backspace", 38, 0x0E},
    {"Tab", 39, 0x0F},
    {"Space", 40, 0x39},
    {"Minus", 41, 0x0C},
    {"Equal", 42, 0x0D},
    {"BracketLeft", 43, 0x1A},
    {"BracketRight", 44, 0x1B},
    {"Backslash", 45, 0x2B},
    {"Semicolon", 46, 0x27},
    {"Quote", 47, 0x28},
    {"Backquote", 48, 0x29},
    {"Comma", 49, 0x33},
    {"Period", 50, 0x34},
    {"Slash", 51, 0x35},
    {"F1", 52, 0x3B},
    {"F2", 53, 0x3C},
    {"F3", 54, 0x3D},
    {"F4", 55, 0x3E},
    {"F5", 56, 0x3F},
    {"F6", 57, 0x40},
    {"F7", 58, 0x41},
    {"F8", 59, 0x42},
    {"F9", 60, 0x43},
    {"F10", 61, 0x44},
    {"F11", 62, 0x57},
    {"F12", 63, 0x58},
    {"CapsLock", 76, 0x3A},
    {"ScrollLock", 78, 0x46},
    {"Insert", 80, 0xE052},
    {"Home", 81, 0xE047},
    {"PageUp", 82, 0xE049},
    {"Delete", 83, 0xE053},
    {"End", 84, 0xE04F},
    {"PageDown", 85, 0xE051},
    {"ArrowRight", 86, 0xE04D},
    {"ArrowLeft", 87, 0xE04B},
    {"ArrowDown", 88, 0xE050},
    {"ArrowUp", 89, 0xE048},
    {"NumpadDivide", 91, 0xE035},
    {"NumpadMultiply", 92, 0x37},
    {"NumpadSubtract", 93, 0x4A},
    {"NumpadAdd", 94, 0x4E},
    {"NumpadEnter", 96, 0xE01C},
    {"NumpadDecimal", 97, 0x53},
    {"Numpad1", 98, 0x4F},
    {"Numpad2", 99, 0x50},
    {"Numpad3", 100, 0x51},
    {"Numpad4", 101, 0x4B},
    {"Numpad5", 102, 0x4C},
    {"Numpad6", 103, 0x4D},
    {"Numpad7", 104, 0x47},
    {"Numpad8", 105, 0x48},
    {"Numpad9", 106, 0x49},
    {"Numpad0", 107, 0x52},
    {"IntlBackslash", 108, 0x56},
    {"ContextMenu", 109, 0xE05D},
    {"ControlLeft", 127, 0x1D},
    {"ShiftLeft", 128, 0x2A},
    {"AltLeft", 129, 0x38},
    {"MetaLeft", 130, 0xE05B},
    {"ControlRight", 131, 0xE01D},
    {"ShiftRight", 132, 0x36},
    {"AltRight", 133, 0xE038},
    {"MetaRight", 134, 0xE05C},
};

constexpr PadButtonRow kPadButtons[] = {
    {"south", 0},
    {"east", 1},
    {"west", 2},
    {"north", 3},
    {"lb", 4},
    {"rb", 5},
    {"back", 6},
    {"start", 7},
    {"ls", 8},
    {"rs", 9},
    {"lt", std::nullopt},
    {"rt", std::nullopt},
    {"dpad_up", std::nullopt},
    {"dpad_down", std::nullopt},
    {"dpad_left", std::nullopt},
    {"dpad_right", std::nullopt},
};

template <class Rows, class Pred>
auto* find_row(const Rows& rows, Pred pred) {
  const auto it = std::find_if(std::begin(rows), std::end(rows), pred);
  return it == std::end(rows) ? nullptr : &*it;
}

}  // namespace

std::span<const KeyRow> key_table() { return kKeys; }
std::span<const PadButtonRow> pad_button_table() { return kPadButtons; }

const KeyRow* key_by_name(std::string_view name) {
  return find_row(kKeys, [&](const KeyRow& row) { return row.name == name; });
}

const KeyRow* key_by_index(std::uint32_t index) {
  return find_row(kKeys, [&](const KeyRow& row) { return row.index == index; });
}

const PadButtonRow* pad_button_by_name(std::string_view name) {
  return find_row(kPadButtons, [&](const PadButtonRow& row) { return row.name == name; });
}

const PadButtonRow* pad_button_by_code(std::int32_t code) {
  if (code > -1 || code < -10) return nullptr;
  const auto index = static_cast<std::uint32_t>(-code - 1);
  return find_row(kPadButtons, [&](const PadButtonRow& row) { return row.index == index; });
}

bool is_action(std::string_view name) { return std::ranges::find(kActions, name) != kActions.end(); }
bool is_pad_action(std::string_view name) { return std::ranges::find(kPadActions, name) != kPadActions.end(); }

}  // namespace ql
