// The demo game's Linux half: posix_spawn and a GTK window.
#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "demo_platform.hpp"
#include "lib/ascii.hpp"

extern char** environ;

namespace ql::demo {
namespace {

struct Window {
  std::function<Tick()> tick;
  GtkWidget* label = nullptr;
};

gboolean on_tick(gpointer data) {
  auto* window = static_cast<Window*>(data);
  const Tick tick = window->tick();
  if (!tick.keep_running) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (tick.text) gtk_label_set_text(GTK_LABEL(window->label), tick.text->c_str());
  return G_SOURCE_CONTINUE;
}

}  // namespace

OwnProgram own_program(int argc, char** argv) {
  const std::filesystem::path started = argc > 0 ? argv[0] : "";
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) self = std::filesystem::absolute(started, error);
  return {ascii::lower(started.filename().string()), self.parent_path()};
}

std::optional<std::string> start_program(const std::filesystem::path& program) {
  std::string arg0 = program.string();
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const int status = posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, environ);
  if (status != 0) return std::string(std::strerror(status));
  return std::nullopt;
}

int process_id() { return static_cast<int>(getpid()); }

bool run_window(const std::string& text, const std::function<Tick()>& tick) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  auto* window = new Window{tick, nullptr};
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(top), "Quillomarch (demo)");
  gtk_window_set_default_size(GTK_WINDOW(top), 360, 200);
  window->label = gtk_label_new(text.c_str());
  gtk_container_set_border_width(GTK_CONTAINER(top), 16);
  gtk_container_add(GTK_CONTAINER(top), window->label);
  g_signal_connect(top, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_timeout_add(100, on_tick, window);
  gtk_widget_show_all(top);
  gtk_main();
  return true;
}

}  // namespace ql::demo
