#pragma once
// The demo game's few system calls, one half per system: its own file, the start of its sibling, its
// process id and its window.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ql::demo {

// The program's own file: its name tells the starter from the game, its folder holds the sibling.
struct OwnProgram {
  std::string name;  // lower-cased
  std::filesystem::path folder;
};
OwnProgram own_program(int argc, char** argv);

// Starts `program` without arguments in the current working folder and does not wait for it; answers
// the system's reason when it cannot.
std::optional<std::string> start_program(const std::filesystem::path& program);

int process_id();

// What the game answers the window on each of its ticks.
struct Tick {
  bool keep_running = true;
  std::optional<std::string> text;  // the window's new text, when it changed
};

// Shows the game's window with `text` and calls `tick` every 100 ms until the player closes the window
// or a tick ends the game. Answers false at once when no window can be shown.
bool run_window(const std::string& text, const std::function<Tick()>& tick);

}  // namespace ql::demo
