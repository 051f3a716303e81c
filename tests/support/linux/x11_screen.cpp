#include "tests/support/linux/x11_screen.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ql::test {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> prepare_scratch_home(const fs::path& home) {
  for (const auto* sub : {"data", "config", "cache"}) fs::create_directories(home / sub);
  return {{"HOME", home},
          {"XDG_DATA_HOME", home / "data"},
          {"XDG_CONFIG_HOME", home / "config"},
          {"XDG_CACHE_HOME", home / "cache"},
          {"GSETTINGS_BACKEND", "memory"},
          {"MESA_SHADER_CACHE_DISABLE", "true"},
          {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
}

void use_scratch_home(const fs::path& home) {
  for (const auto& [name, value] : prepare_scratch_home(home)) setenv(name.c_str(), value.c_str(), 1);
}

std::vector<ProcessRow> processes() {
  std::vector<ProcessRow> rows;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state parent ...": the name may hold spaces and parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) continue;
    rows.push_back({static_cast<pid_t>(std::stoi(pid)), parent, line.substr(open + 1, close - open - 1)});
  }
  return rows;
}

std::vector<pid_t> process_family(pid_t root) {
  const auto rows = processes();
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& row : rows)
      if (row.parent == found[i]) found.push_back(row.pid);
  return found;
}

namespace {

// A window listed by XQueryTree can be destroyed before it is read; the request then fails with a
// status of its own, and the program goes on. Any other error is Xlib's to report.
XErrorHandler default_handler = nullptr;

int tolerate_vanished_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  return default_handler != nullptr ? default_handler(display, error) : 0;
}

}  // namespace

XDisplay* open_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display != nullptr) {
    const XErrorHandler previous = XSetErrorHandler(tolerate_vanished_windows);
    if (previous != tolerate_vanished_windows) default_handler = previous;
  }
  return display;
}

std::optional<std::vector<unsigned long>> cardinal_property(XDisplay* display, XWindow window, const char* name) {
  const Atom atom = XInternAtom(display, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 64, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr)
    return std::nullopt;
  std::vector<unsigned long> values;
  if (format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  XFree(data);
  return values;
}

std::optional<pid_t> window_pid(XDisplay* display, XWindow window) {
  const auto values = cardinal_property(display, window, "_NET_WM_PID");
  if (!values || values->size() != 1) return std::nullopt;
  return static_cast<pid_t>(values->front());
}

void close_window(XDisplay* display, XWindow window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace ql::test
