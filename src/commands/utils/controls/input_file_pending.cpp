// Temporary stand-in so the launch builds before the controls module lands; replaced by it at merge.
// TODO: replace with the real controls module (input file preparation, restore and the session).
#include "commands/utils/controls/input_file.hpp"

namespace ql {

void prepare_input_file(AppHandle&, const std::string&) {}
void restore_input_file() {}
void restore_all_envs_input(AppHandle&) {}

}  // namespace ql
