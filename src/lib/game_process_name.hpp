#pragma once
// The game's processes are named "rubyw.exe"; the launcher finds them by that name, ignoring ASCII case.
#include <string_view>

#include "lib/ascii.hpp"

namespace ql {

inline constexpr std::string_view kGameProcessName = "rubyw.exe";

constexpr bool is_game_process_name(std::string_view name) {
  return ascii::equal_ignoring_case(name, kGameProcessName);
}

}  // namespace ql
