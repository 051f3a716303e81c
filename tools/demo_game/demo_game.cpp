// The demo game. Started as "game.exe" it starts its sibling "rubyw.exe" and exits, as the real game's
// starter does. Started as "rubyw.exe" it reads its options (".gameopts") and its input map
// ("Saves/input.json") from the working folder, shows them in a small window and ends when the window
// closes. Its system calls are in demo_platform_<system>.cpp.
//
// Scripting, for tests and demos without a display: a file "demo-game.headless" in the working folder
// keeps the window away. The game writes what it read to "demo-game.state" (JSON) and reads commands
// from "demo-game.command" (JSON: "language", "scale", "input" (the input file's new text) and "exit",
// each optional); it carries them out as the player would in the game, deletes the command file and
// writes the state again.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo_platform.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kOptionsFile = ".gameopts";
constexpr const char* kInputFile = "Saves/input.json";
constexpr const char* kStateFile = "demo-game.state";
constexpr const char* kCommandFile = "demo-game.command";
constexpr const char* kHeadlessMarker = "demo-game.headless";
// Without a window nobody can close it: the game gives up after this long without a command.
constexpr auto kHeadlessIdleLimit = std::chrono::minutes(10);

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool write_replacing(const fs::path& path, const std::string& text) {
  std::error_code error;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  const fs::path temp = path.string() + ".demo-tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!(out << text)) return false;
  }
  fs::rename(temp, path, error);
  return !error;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct GameState {
  std::optional<std::string> language;
  std::optional<int> scale;
  std::optional<std::string> input;

  json to_json() const {
    json pad = json::object();
    if (input) {
      const json map = json::parse(*input, nullptr, false);
      if (map.is_object()) {
        for (const auto& [action, codes] : map.items()) {
          if (!codes.is_array()) continue;
          for (const auto& code : codes)
            if (code.is_number_integer() && code.get<int>() < 0) pad[action].push_back(-code.get<int>() - 1);
        }
      }
    }
    return json{{"language", language ? json(*language) : json(nullptr)},
                {"scale", scale ? json(*scale) : json(nullptr)},
                {"input", input ? json(*input) : json(nullptr)},
                {"pad", pad},
                {"pid", ql::demo::process_id()}};
  }

  std::string describe() const {
    std::string text = "Language: " + language.value_or("(default)") + "\n";
    text += "Scale: " + (scale ? std::to_string(*scale) : std::string("(default)")) + "\n";
    const json pad = to_json()["pad"];
    text += "Pad buttons:";
    if (pad.empty()) text += " (none)";
    for (const auto& [action, buttons] : pad.items()) text += "\n  " + action + ": " + buttons.dump();
    return text;
  }
};

GameState read_state() {
  GameState state;
  if (auto options = read_text(kOptionsFile)) {
    for (const auto& line : lines_of(*options)) {
      if (!state.language && line.starts_with("--lang=")) state.language = line.substr(7);
      if (!state.scale && line.starts_with("--scale=")) {
        try {
          state.scale = std::stoi(line.substr(8));
        } catch (...) {
        }
      }
    }
  }
  state.input = read_text(kInputFile);
  return state;
}

// What the game's own options screen does: its two lines change, every other line stays.
void save_options(const GameState& state) {
  std::vector<std::string> lines;
  if (auto options = read_text(kOptionsFile)) lines = lines_of(*options);
  const auto put = [&lines](const std::string& prefix, const std::string& value) {
    for (auto& line : lines)
      if (line.starts_with(prefix)) return void(line = prefix + value);
    lines.push_back(prefix + value);
  };
  if (state.language) put("--lang=", *state.language);
  if (state.scale) put("--scale=", std::to_string(*state.scale));
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  write_replacing(kOptionsFile, text);
}

void publish(const GameState& state) { write_replacing(kStateFile, state.to_json().dump()); }

// Carries out a waiting command; answers false when the game is to end.
bool run_command(GameState& state, bool& ran) {
  ran = false;
  auto text = read_text(kCommandFile);
  if (!text) return true;
  ran = true;
  std::error_code error;
  fs::remove(kCommandFile, error);
  const json command = json::parse(*text, nullptr, false);
  if (!command.is_object()) return true;
  bool options_changed = false;
  if (auto it = command.find("language"); it != command.end() && it->is_string()) {
    state.language = it->get<std::string>();
    options_changed = true;
  }
  if (auto it = command.find("scale"); it != command.end() && it->is_number_integer()) {
    state.scale = it->get<int>();
    options_changed = true;
  }
  if (options_changed) save_options(state);
  if (auto it = command.find("input"); it != command.end() && it->is_string()) {
    write_replacing(kInputFile, it->get<std::string>());
    state.input = it->get<std::string>();
  }
  publish(state);
  auto exit = command.find("exit");
  return !(exit != command.end() && exit->is_boolean() && exit->get<bool>());
}

int start_sibling(const ql::demo::OwnProgram& self) {
  const fs::path sibling = self.folder / "rubyw.exe";
  if (auto failed = ql::demo::start_program(sibling)) {
    std::fprintf(stderr, "demo game: cannot start %s: %s\n", sibling.string().c_str(), failed->c_str());
    return 1;
  }
  return 0;
}

int run_game() {
  GameState state = read_state();
  publish(state);
  const auto tick = [&state]() -> ql::demo::Tick {
    bool ran = false;
    if (!run_command(state, ran)) return {false, std::nullopt};
    return {true, ran ? std::optional<std::string>(state.describe()) : std::nullopt};
  };
  std::error_code error;
  if (!fs::exists(kHeadlessMarker, error) && ql::demo::run_window(state.describe(), tick)) return 0;
  auto last = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - last < kHeadlessIdleLimit) {
    bool ran = false;
    if (!run_command(state, ran)) return 0;
    if (ran) last = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const ql::demo::OwnProgram self = ql::demo::own_program(argc, argv);
  if (self.name == "game.exe") return start_sibling(self);
  if (self.name == "rubyw.exe") return run_game();
  std::fprintf(stderr, "demo game: copy this program as game.exe and rubyw.exe into the game folder\n");
  return 2;
}
