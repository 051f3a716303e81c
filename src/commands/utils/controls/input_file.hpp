#pragma once
// The game's input file: prepared with the player's pad bindings before a launch, restored after.
#include <string>

#include "lib/app_handle.hpp"

namespace ql {

void prepare_input_file(AppHandle& app, const std::string& env);
void restore_input_file();
void restore_all_envs_input(AppHandle& app);

}  // namespace ql
