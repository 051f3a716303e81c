// Drives the real launcher on an X display: its log line, its mapped frameless window at the scaled
// size, the page answering its command through the webview bridge (seen in the window title), a
// screenshot once the page has painted, the keyboard back with the page after a native question, and a
// quick clean exit after the window is closed.
//   smoke_driver <launcher> <screenshot.png>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/linux/x11_screen.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLogLine = "[window] scale 0.96 \u2014 simulated screen Some((1366.0, 720.0))\n";
constexpr const char* kTitle = "Quillomarch launcher";
// The caption bar's settings button renames the window through the page's command bridge.
constexpr const char* kSettingsTitle = "Quillomarch launcher | Settings";
// The settings button's centre on the 1280 x 720 stage, drawn at the window's scale of 0.96.
constexpr int kSettingsX = 1170 * 96 / 100;
constexpr int kSettingsY = 26 * 96 / 100;
constexpr int kWidth = 1229;
constexpr int kHeight = 691;
// The game tab and its Uninstall button (the stage's coordinates, drawn at 0.96 like the rest).
constexpr int kGameTabX = 340 * 96 / 100;
constexpr int kGameTabY = 169 * 96 / 100;
constexpr int kUninstallX = 961 * 96 / 100;
constexpr int kUninstallY = 141 * 96 / 100;
constexpr const char* kQuestionTitle = "Uninstall";
// Generous bounds that only prove nothing hangs; the close-to-exit bound is the product's promise.
constexpr auto kStartBound = 90s;
constexpr auto kExitBound = 2s;

int failures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++failures;
}

bool wait_until(Clock::duration bound, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::string utf8_title(Display* display, Window window) {
  Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

// The launcher's mapped top-level window, found by its process id (and its title, when given).
std::optional<Window> find_window(Display* display, pid_t pid, const char* title = nullptr) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (ql::test::window_pid(display, children[i]) != pid) continue;
    if (title != nullptr && utf8_title(display, children[i]) != title) continue;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

struct Shot {
  std::vector<unsigned char> rgb;
  std::size_t colours = 0;
  // Pixels whose three channels are all above 0xc0: GTK's grey window background, the webview's white.
  std::size_t light = 0;
};

Shot grab(Display* display, Window window) {
  Shot shot;
  XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  std::set<unsigned long> seen;
  shot.rgb.reserve(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      if (seen.size() < 64) seen.insert(pixel);
      const auto r = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
      const auto g = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
      const auto b = static_cast<unsigned char>(pixel & image->blue_mask);
      if (r > 0xc0 && g > 0xc0 && b > 0xc0) ++shot.light;
      shot.rgb.insert(shot.rgb.end(), {r, g, b});
    }
  shot.colours = seen.size();
  XDestroyImage(image);
  return shot;
}

bool save_png(const Shot& shot, const std::string& path) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(shot.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight,
                                               kWidth * 3, nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  if (error) {
    fail("screenshot: " + std::string(error->message));
    g_error_free(error);
  }
  g_object_unref(pixbuf);
  return saved;
}

// A click of the first mouse button at a point of the window.
void click(Display* display, Window window, int x, int y) {
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

void press_key(Display* display, KeySym key) {
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <launcher> <screenshot.png>\n", argv[0]);
    return 2;
  }
  const std::string launcher = argv[1];
  const std::string screenshot = argv[2];

  // A throwaway home: WebKit, Mesa and dconf write there.
  char scratch_template[] = "/tmp/ql-smoke-XXXXXX";
  const fs::path scratch = mkdtemp(scratch_template);
  const fs::path data = scratch / "home" / "data";
  ql::test::use_scratch_home(scratch / "home");
  fs::create_directories(scratch / "runtime");
  chmod((scratch / "runtime").c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
  setenv("QUILLOMARCH_SIMULATE_SCREEN", "1366x768", 1);
  unsetenv("QUILLOMARCH_WINDOW_SCALE");
  unsetenv("APPDATA");

  // An installed game, for the game tab's uninstall question.
  const fs::path game = data / "com.quillomarch.launcher" / "games" / "stable";
  fs::create_directories(game);
  std::ofstream(game / "game.exe") << "#!/bin/sh\n";
  fs::permissions(game / "game.exe", fs::perms::owner_all);
  std::ofstream(game / "meta.txt") << "1.0.0";

  Display* display = ql::test::open_display();
  if (display == nullptr) {
    std::fprintf(stderr, "FAIL: no X display (run under xvfb-run -a)\n");
    return 1;
  }

  const fs::path stdout_path = scratch / "launcher.stdout";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* child_argv[] = {const_cast<char*>(launcher.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, launcher.c_str(), &actions, nullptr, child_argv, environ) != 0) {
    std::fprintf(stderr, "FAIL: cannot start %s\n", launcher.c_str());
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);

  int status = 0;
  bool exited = false;
  auto child_gone = [&] {
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    return exited;
  };

  std::optional<Window> window;
  wait_until(kStartBound, [&] { return child_gone() || (window = find_window(display, pid)).has_value(); });
  if (!window) {
    fail(exited ? "the launcher ended before mapping its window" : "no mapped launcher window");
  } else {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, *window, &attributes);
    if (attributes.width != kWidth || attributes.height != kHeight)
      fail("window is " + std::to_string(attributes.width) + " x " + std::to_string(attributes.height) +
           ", expected 1229 x 691");
    // Frameless: the Motif hints ask for no decorations.
    auto hints = ql::test::cardinal_property(display, *window, "_MOTIF_WM_HINTS");
    if (!hints || hints->size() < 3 || ((*hints)[0] & 2) == 0 || (*hints)[2] != 0)
      fail("the window asks for decorations");

    // Until the page paints, the window shows the stage's dark colour: never a light frame first.
    Shot shot;
    std::size_t light_frames = 0;
    if (!wait_until(kStartBound, [&] {
          if (child_gone()) return true;
          shot = grab(display, *window);
          if (shot.colours > 8) return true;
          if (shot.light > 0) ++light_frames;
          return false;
        }))
      fail("the page never painted");
    if (light_frames > 0)
      fail(std::to_string(light_frames) + " light frames before the page painted (expected the dark stage colour)");

    std::string title;
    if (!wait_until(kStartBound, [&] { return child_gone() || (title = utf8_title(display, *window)) == kTitle; }) ||
        title != kTitle)
      fail("title is \"" + title + "\", expected \"" + kTitle + "\"");

    if (!shot.rgb.empty() && !save_png(shot, screenshot)) fail("cannot save " + screenshot);

    if (!child_gone()) {
      click(display, *window, kSettingsX, kSettingsY);
      if (!wait_until(kStartBound,
                      [&] { return child_gone() || (title = utf8_title(display, *window)) == kSettingsTitle; }) ||
          title != kSettingsTitle)
        fail("after the settings button the title is \"" + title + "\", expected \"" + kSettingsTitle + "\"");
      // The first picture may still be the window's own background; the page has answered a click by now,
      // so this one shows it, with its settings dialog open.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (auto later = grab(display, *window); later.colours > 8) save_png(later, screenshot);
    }

    // A native question answered with the mouse gives the keyboard back to the page: Escape then closes
    // the settings without a click on the page first.
    if (!child_gone() && title == kSettingsTitle) {
      click(display, *window, kGameTabX, kGameTabY);
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      click(display, *window, kUninstallX, kUninstallY);
      std::optional<Window> question;
      wait_until(kStartBound,
                 [&] { return child_gone() || (question = find_window(display, pid, kQuestionTitle)).has_value(); });
      if (!question) {
        fail("the uninstall question never showed");
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        XWindowAttributes box{};
        XGetWindowAttributes(display, *question, &box);
        // Its Cancel button: the left one of the two at the foot of the box.
        click(display, *question, box.width / 4, box.height - 17);
        if (!wait_until(10s, [&] { return child_gone() || !find_window(display, pid, kQuestionTitle); }))
          fail("the uninstall question did not close on its Cancel button");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        press_key(display, XK_Escape);
        if (!wait_until(5s, [&] { return child_gone() || (title = utf8_title(display, *window)) == kTitle; }))
          fail("after the uninstall question was answered, Escape left the title \"" + title +
               "\" (the settings stayed open: the page had no keyboard)");
        // Nothing was uninstalled: the answer was Cancel.
        if (!fs::exists(game / "game.exe")) fail("the game was uninstalled although the question was cancelled");
      }
    }

    if (!child_gone()) {
      ql::test::close_window(display, *window);
      const auto closed_at = Clock::now();
      wait_until(kExitBound, child_gone);
      if (!exited) {
        fail("the launcher still runs " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed_at).count()) +
             " ms after its window was closed");
      }
    }
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
  }

  // The webview keeps the page's storage in the launcher's data folder, not in a throwaway one.
  if (!fs::is_directory(data / "com.quillomarch.launcher" / "webview"))
    fail("no persistent website data under $XDG_DATA_HOME/com.quillomarch.launcher/webview");

  const std::string out = read_file(stdout_path);
  if (out != kLogLine) fail("standard output was \"" + out + "\", expected \"" + kLogLine + "\"");
  XCloseDisplay(display);
  fs::remove_all(scratch);
  if (failures == 0) std::printf("smoke test passed; screenshot in %s\n", screenshot.c_str());
  return failures == 0 ? 0 : 1;
}
