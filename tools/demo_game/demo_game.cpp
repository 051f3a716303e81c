// The demo game. Started as "game.exe" it starts its sibling "rubyw.exe" and exits, as the real game's
// starter does. Started as "rubyw.exe" it reads its options (".gameopts") and its input map
// ("Saves/input.json") from the working folder, shows them in a small window and ends when the window
// closes.
//
// Scripting, for tests and demos without a display: a file "demo-game.headless" in the working folder
// keeps the window away. The game writes what it read to "demo-game.state" (JSON) and reads commands
// from "demo-game.command" (JSON: "language", "scale", "input" (the input file's new text) and "exit",
// each optional); it carries them out as the player would in the game, deletes the command file and
// writes the state again.
#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/ascii.hpp"

extern char** environ;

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
                {"pid", static_cast<int>(getpid())}};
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

int start_sibling(const char* self_name) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) self = fs::absolute(self_name);
  const std::string sibling = (self.parent_path() / "rubyw.exe").string();
  std::string arg0 = sibling;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const int status = posix_spawn(&pid, sibling.c_str(), nullptr, nullptr, argv, environ);
  if (status != 0) {
    std::fprintf(stderr, "demo game: cannot start %s: %s\n", sibling.c_str(), std::strerror(status));
    return 1;
  }
  return 0;
}

struct Window {
  GameState state;
  GtkWidget* label = nullptr;
};

gboolean on_tick(gpointer data) {
  auto* window = static_cast<Window*>(data);
  bool ran = false;
  if (!run_command(window->state, ran)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (ran) gtk_label_set_text(GTK_LABEL(window->label), window->state.describe().c_str());
  return G_SOURCE_CONTINUE;
}

int run_game() {
  GameState state = read_state();
  publish(state);
  std::error_code error;
  const bool headless = fs::exists(kHeadlessMarker, error) || !gtk_init_check(nullptr, nullptr);
  if (headless) {
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last < kHeadlessIdleLimit) {
      bool ran = false;
      if (!run_command(state, ran)) return 0;
      if (ran) last = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  auto* window = new Window{state, nullptr};
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(top), "Quillomarch (demo)");
  gtk_window_set_default_size(GTK_WINDOW(top), 360, 200);
  window->label = gtk_label_new(window->state.describe().c_str());
  gtk_container_set_border_width(GTK_CONTAINER(top), 16);
  gtk_container_add(GTK_CONTAINER(top), window->label);
  g_signal_connect(top, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_timeout_add(100, on_tick, window);
  gtk_widget_show_all(top);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = ql::ascii::lower(fs::path(argc > 0 ? argv[0] : "").filename().string());
  if (name == "game.exe") return start_sibling(argv[0]);
  if (name == "rubyw.exe") return run_game();
  std::fprintf(stderr, "demo game: copy this program as game.exe and rubyw.exe into the game folder\n");
  return 2;
}
