#pragma once
// What the programs that drive a webview window on a virtual X display share (the start-up benchmark,
// the smoke test, the GTK host's tests): a throwaway home that keeps WebKit, Mesa and dconf off the
// machine's own, the processes below one, and the X11 questions asked of a program's window.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Xlib's display, declared as Xlib declares it: Xlib's macros (None, Bool, Status) stay out of the
// files that include this one.
struct _XDisplay;

namespace ql::test {

using XDisplay = _XDisplay;
using XWindow = unsigned long;  // Xlib's Window

// Makes `home` with the XDG data, config and cache folders below it ("data", "config", "cache") and
// answers the variables that point a program there: HOME, those folders, settings kept in memory, no
// shader cache, no DMA-BUF renderer (Xvfb has no GPU).
std::vector<std::pair<std::string, std::string>> prepare_scratch_home(const std::filesystem::path& home);
// The same, with the variables set in this process; call it before any thread starts.
void use_scratch_home(const std::filesystem::path& home);

struct ProcessRow {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;  // the kernel's command name
};
// The live processes, from /proc.
std::vector<ProcessRow> processes();
// `root` and every process below it.
std::vector<pid_t> process_family(pid_t root);

// The default display, with Xlib's error handler replaced by one that lets a request about a window
// that has gone since it was listed fail on its own (Xlib's default ends the program on such a
// BadWindow); nothing when there is no display.
XDisplay* open_display();

// The 32-bit values of a window property; nothing when the window has no such property.
std::optional<std::vector<unsigned long>> cardinal_property(XDisplay* display, XWindow window, const char* name);
// The process that says it owns the window (_NET_WM_PID).
std::optional<pid_t> window_pid(XDisplay* display, XWindow window);
// Asks the window to close as its frame's close button does (WM_DELETE_WINDOW).
void close_window(XDisplay* display, XWindow window);

}  // namespace ql::test
