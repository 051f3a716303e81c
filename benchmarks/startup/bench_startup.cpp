// The start-up benchmark's driver, run on an X display (scripts/bench-startup starts it under Xvfb):
// starts the launcher, the bare window and the bare window showing the static copy of the launcher's
// first screen in interleaved rounds and measures, from exec, when the window is mapped, when the
// page's first command has been answered (the page then sets the window's title: the first title change
// after the map), when the first screen is finished (from grabs of the window, see finished_ms), and
// the summed PSS of the program and its web helper processes once it has settled.
//   bench-startup [--rounds N] [--settle-ms MS] [--no-warm-up] [--frames DIR] LAUNCHER BARE COPY_FOLDER
// COPY_FOLDER holds the static copy and, beside it, the home panel's rectangle (panel_rect.hpp).
// --frames writes each window's last grab of the last round there (NAME.ppm), to look at; --no-warm-up
// leaves out the uncounted first start of each (for a check of the table, whose figures then mean less).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/startup/frame_diff.hpp"
#include "benchmarks/startup/panel_rect.hpp"
#include "tests/support/linux/x11_screen.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using ql::bench::Frame;
using ql::bench::PanelRect;

struct Sample {
  double mapped_ms = 0;
  double answered_ms = 0;
  double finished_ms = 0;
  double pss_mib = 0;
  double rss_mib = 0;
};

struct Program {
  std::string name;
  std::vector<std::string> argv;
  fs::path home;
  bool answers = true;  // its page sends a command and sets the title; the static copy has no script
  std::vector<Sample> samples;
  Frame last_frame;  // the window's last grab of its last start
};

// A change seen in the window's grabs: when, and digests of the whole window and of the home panel.
struct Change {
  double at_ms;
  std::uint64_t whole;
  std::uint64_t panel;
};

constexpr double kStillMs = 300;      // no pixel may change for this long after the finished first screen
constexpr double kQuietEndMs = 1000;  // a start's grabs end only after this long without a change
constexpr auto kGrabEvery = std::chrono::milliseconds(8);

int x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
  ++x_errors;
  return 0;
}

std::uint64_t digest(const char* data, std::size_t size, std::uint64_t h = 1469598103934665603ull) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    h = (h ^ word) * 1099511628211ull;
  }
  for (; i < size; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return h;
}

// Grabs one window through shared memory (or plain GetImage where the server has no MIT-SHM) and
// keeps the changes, with those of the home panel's rectangle on the stage.
class WindowGrabs {
 public:
  WindowGrabs(Display* display, Window window, const PanelRect& panel)
      : display_(display), window_(window), panel_on_stage_(panel) {
    shm_ = XShmQueryExtension(display) == True;
  }
  ~WindowGrabs() { release(); }
  WindowGrabs(const WindowGrabs&) = delete;
  WindowGrabs& operator=(const WindowGrabs&) = delete;

  void grab(double at_ms) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window_, &attributes) || attributes.map_state != IsViewable) return;
    if (attributes.width != width_ || attributes.height != height_) {
      release();
      width_ = attributes.width;
      height_ = attributes.height;
      panel_ = ql::bench::panel_in_window(panel_on_stage_, width_, height_);
      if (shm_) allocate(attributes);
    }
    XImage* image = image_;
    const int errors = x_errors;
    if (image_ != nullptr) {
      if (!XShmGetImage(display_, window_, image_, 0, 0, AllPlanes)) image = nullptr;
    } else {
      image = XGetImage(display_, window_, 0, 0, width_, height_, AllPlanes, ZPixmap);
    }
    XSync(display_, False);
    if (image == nullptr || x_errors != errors) return;
    const std::uint64_t whole = digest(image->data, static_cast<std::size_t>(image->bytes_per_line) * height_);
    std::uint64_t panel = 0;
    const int bytes = image->bits_per_pixel / 8;
    for (int y = panel_.top; y < panel_.bottom && panel_.right > panel_.left; ++y)
      panel = digest(image->data + static_cast<std::size_t>(y) * image->bytes_per_line + panel_.left * bytes,
                     static_cast<std::size_t>(panel_.right - panel_.left) * bytes, panel);
    if (image != image_) {
      last_.assign(image->data, static_cast<std::size_t>(image->bytes_per_line) * height_);
      last_stride_ = image->bytes_per_line;
      XDestroyImage(image);
    }
    last_ms_ = at_ms;
    if (changes_.empty() || changes_.back().whole != whole) changes_.push_back({at_ms, whole, panel});
  }

  double last_change_ms() const { return changes_.empty() ? 0 : changes_.back().at_ms; }

  // The last grab (the pixels of a 24-bit window come as 32 bits, blue first).
  Frame last_frame() const {
    if (image_ != nullptr && last_ms_ > 0)
      return {width_, height_, image_->bytes_per_line,
              std::string(image_->data, static_cast<std::size_t>(image_->bytes_per_line) * height_)};
    return {width_, height_, last_stride_, last_};
  }
  double last_grab_ms() const { return last_ms_; }

  // The finished first screen: the first grab whose home panel is drawn as it is at the end of the
  // start (in its fonts, with its pictures) and after which no pixel of the window changes for
  // kStillMs. Nothing when no grab qualifies.
  std::optional<double> finished_ms() const {
    if (changes_.empty()) return std::nullopt;
    const std::uint64_t settled = changes_.back().panel;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      if (changes_[i].panel != settled) continue;
      const double until = i + 1 < changes_.size() ? changes_[i + 1].at_ms : last_ms_;
      if (until - changes_[i].at_ms >= kStillMs) return changes_[i].at_ms;
    }
    return std::nullopt;
  }

 private:
  void allocate(const XWindowAttributes& attributes) {
    image_ =
        XShmCreateImage(display_, attributes.visual, attributes.depth, ZPixmap, nullptr, &segment_, width_, height_);
    if (image_ == nullptr) return;
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height_, IPC_CREAT | 0600);
    void* memory = segment_.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(segment_.shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {  // no shared memory here: plain GetImage instead
      if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);
      XDestroyImage(image_);
      image_ = nullptr;
      return;
    }
    segment_.shmaddr = image_->data = static_cast<char*>(memory);
    segment_.readOnly = False;
    XShmAttach(display_, &segment_);
    XSync(display_, False);
    shmctl(segment_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
  }
  void release() {
    if (image_ == nullptr) return;
    XShmDetach(display_, &segment_);
    XSync(display_, False);
    image_->data = nullptr;
    XDestroyImage(image_);
    shmdt(segment_.shmaddr);
    image_ = nullptr;
  }

  Display* display_;
  Window window_;
  PanelRect panel_on_stage_;
  PanelRect panel_;  // in the window's pixels
  bool shm_ = false;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  int width_ = 0, height_ = 0;
  double last_ms_ = 0;
  std::string last_;  // the last grab when it came without shared memory
  int last_stride_ = 0;
  std::vector<Change> changes_;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Summed "Pss:" and "Rss:" of the processes, in MiB.
std::pair<double, double> memory(const std::vector<pid_t>& pids) {
  double pss = 0, rss = 0;
  for (const pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double kib = 0;
    std::string unit;
    while (in >> key) {
      if (key == "Pss:" || key == "Rss:") {
        in >> kib >> unit;
        (key == "Pss:" ? pss : rss) += kib / 1024.0;
      } else {
        in.ignore(1 << 20, '\n');
      }
    }
  }
  return {pss, rss};
}

bool next_event(Display* display, XEvent& event, Clock::time_point deadline) {
  while (!XPending(display)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long>(left, 100)));
  }
  XNextEvent(display, &event);
  return true;
}

// One start: exec, map, first answer, memory after the settle time, grabs of the window until it has
// been still for kQuietEndMs, then the window closed and every process of the family gone.
std::optional<Sample> start_once(Display* display, Program& program, const PanelRect& panel,
                                 std::chrono::milliseconds settle) {
  const Window root = DefaultRootWindow(display);
  const Atom title_atom = XInternAtom(display, "_NET_WM_NAME", False);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, True);  // drop what earlier rounds left

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  const auto set = [&](const std::string& name, const std::string& value) {
    std::erase_if(env_text, [&](const std::string& e) { return e.starts_with(name + "="); });
    env_text.push_back(name + "=" + value);
  };
  for (const auto& [name, value] : ql::test::prepare_scratch_home(program.home)) set(name, value);
  // The page in English, as its static copy was taken.
  set("LC_ALL", "C.UTF-8");
  std::erase_if(env_text, [](const std::string& e) { return e.starts_with("APPDATA=") || e.starts_with("LANGUAGE="); });
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (program.home / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (auto& arg : program.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto exec_at = Clock::now();
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "bench-startup: cannot start %s\n", argv[0]);
    return std::nullopt;
  }
  posix_spawn_file_actions_destroy(&actions);

  Sample sample;
  std::optional<Window> window;
  std::optional<WindowGrabs> grabs;
  std::optional<Clock::time_point> settled_at;  // when the memory is read
  const auto deadline = exec_at + 60s;
  auto next_grab = exec_at;
  bool answered = false, measured = false;
  XEvent event;
  while (Clock::now() < deadline) {
    const auto wait_until = grabs ? std::min(deadline, next_grab) : deadline;
    if (next_event(display, event, wait_until)) {
      if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
        XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
      } else if (event.type == MapNotify && !window && event.xmap.event == root) {
        if (ql::test::window_pid(display, event.xmap.window) == pid) {
          window = event.xmap.window;
          sample.mapped_ms = ms_since(exec_at);
          grabs.emplace(display, *window, panel);
          if (!program.answers) settled_at = Clock::now() + settle;
        }
      } else if (event.type == PropertyNotify && window && !answered && event.xproperty.window == *window &&
                 event.xproperty.atom == title_atom) {
        sample.answered_ms = ms_since(exec_at);
        answered = true;
        settled_at = Clock::now() + settle;
      }
    }
    if (grabs && Clock::now() >= next_grab) {
      grabs->grab(ms_since(exec_at));
      next_grab = Clock::now() + kGrabEvery;
    }
    if (settled_at && !measured && Clock::now() >= *settled_at) {
      const auto [pss, rss] = memory(ql::test::process_family(pid));
      sample.pss_mib = pss;
      sample.rss_mib = rss;
      measured = true;
    }
    if (measured && grabs->last_grab_ms() - grabs->last_change_ms() >= kQuietEndMs) break;
  }

  bool ok = measured;
  if (ok) {
    if (const auto finished = grabs->finished_ms()) {
      sample.finished_ms = *finished;
    } else {
      std::fprintf(stderr, "bench-startup: %s never held its first screen still\n", program.name.c_str());
      ok = false;
    }
  } else {
    std::fprintf(stderr, "bench-startup: %s %s\n", program.name.c_str(),
                 !window                        ? "never mapped its window"
                 : program.answers && !answered ? "never changed its title"
                                                : "never stopped changing its window");
  }
  if (grabs && grabs->last_grab_ms() > 0) program.last_frame = grabs->last_frame();
  grabs.reset();

  const auto helpers = ql::test::process_family(pid);
  if (window) ql::test::close_window(display, *window);
  int status = 0;
  const auto closed_at = Clock::now();
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() - closed_at > 5s) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // WebKit's helpers outlive the window for a second or two; the next start must not meet them.
  const auto helpers_at = Clock::now();
  for (const pid_t helper : helpers) {
    if (helper == pid) continue;
    while (kill(helper, 0) == 0 && Clock::now() - helpers_at < 5s) std::this_thread::sleep_for(20ms);
    kill(helper, SIGKILL);
  }
  XSelectInput(display, root, NoEventMask);
  if (!ok) return std::nullopt;
  return sample;
}

bool write_ppm(const Frame& frame, const fs::path& file) {
  if (frame.pixels.empty()) return false;
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << frame.width << " " << frame.height << "\n255\n";
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const char* px = frame.pixels.data() + static_cast<std::size_t>(y) * frame.stride + x * 4;
      out.put(px[2]).put(px[1]).put(px[0]);
    }
  return static_cast<bool>(out);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class Field>
std::vector<double> column(const Program& program, Field field) {
  std::vector<double> values;
  for (const auto& sample : program.samples) values.push_back(sample.*field);
  return values;
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  int settle_ms = 2000;
  bool warm_up = true;
  std::vector<std::string> paths;
  std::optional<fs::path> frames;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      frames = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--settle-ms" && i + 1 < argc) {
      settle_ms = std::atoi(argv[++i]);
    } else if (arg == "--no-warm-up") {
      warm_up = false;
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != 3 || rounds < 1 || settle_ms < 0) {
    std::fprintf(stderr,
                 "usage: bench-startup [--rounds N] [--settle-ms MS] [--no-warm-up] [--frames DIR] LAUNCHER "
                 "BARE COPY_FOLDER\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bench-startup: no X display (run it under xvfb-run -a)\n");
    return 1;
  }
  XSetErrorHandler(count_x_error);  // a window that goes while it is grabbed must not end the driver
  const fs::path rect_file = fs::path(paths[2]) / ql::bench::kPanelRectFile;
  std::ifstream rect_in(rect_file);
  const std::string rect_text{std::istreambuf_iterator<char>(rect_in), std::istreambuf_iterator<char>()};
  const auto panel = ql::bench::parse_panel_rect(rect_text);
  if (!rect_in || !panel) {
    std::fprintf(stderr, "bench-startup: %s: %s\n", rect_file.c_str(),
                 !rect_in ? "cannot be read (the copier writes it beside the copy)" : panel.error().c_str());
    return 1;
  }

  char scratch_template[] = "/tmp/ql-bench-startup-XXXXXX";
  const fs::path scratch = mkdtemp(scratch_template);
  std::vector<Program> programs{{"launcher", {paths[0]}, scratch / "launcher", true, {}, {}},
                                {"bare window", {paths[1]}, scratch / "bare", true, {}, {}},
                                {"static copy", {paths[1], "--serve", paths[2]}, scratch / "copy", false, {}, {}}};

  const std::string load_before = load();
  // One start each first, not counted: the page's storage and the system's file cache are warm after it,
  // as on a player's machine from the second start on.
  if (warm_up)
    for (auto& program : programs) (void)start_once(display, program, *panel, std::chrono::milliseconds(200));
  std::vector<std::string> loads;
  for (int round = 0; round < rounds; ++round) {
    loads.push_back(load());
    // Interleaved, the order turned every round, so a change of load hits all alike.
    for (std::size_t k = 0; k < programs.size(); ++k) {
      Program& program = programs[(round + k) % programs.size()];
      if (auto sample = start_once(display, program, *panel, std::chrono::milliseconds(settle_ms)))
        program.samples.push_back(*sample);
    }
  }
  const std::string load_after = load();

  std::printf("start-up benchmark: %d interleaved rounds under Xvfb, GL off in all, PSS %d ms after the first answer\n",
              rounds, settle_ms);
  if (rounds < 7) std::printf("(fewer than 7 rounds: too few for the medians to stand for anything)\n");
  if (!warm_up) std::printf("(no uncounted start first: the page's storage and the file cache start cold)\n");
  std::printf("load average before: %s, after: %s; 1-minute load as each round began:", load_before.c_str(),
              load_after.c_str());
  for (const auto& l : loads) std::printf(" %s", l.substr(0, l.find(' ')).c_str());
  std::printf("; %u cores\n", std::thread::hardware_concurrency());
  const Program& ours = programs[0];
  const Program& bare = programs[1];
  const Program& copy = programs[2];
  for (const Program* program : {&ours, &bare, &copy}) {
    if (program->samples.empty()) {
      std::printf("no complete start of the %s\n", program->name.c_str());
      return 1;
    }
  }
  const auto spread = [](const std::vector<double>& v) {
    return std::pair{*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
  };
  // The copy stands for the launcher's first screen only when the two last screens are the same.
  const std::optional<long> copy_differs = ql::bench::different_pixels(ours.last_frame, copy.last_frame);
  const bool comparable = copy_differs == 0;
  const auto row = [&](const Program& other, const char* label, double Sample::*field, const char* unit, double goal,
                       bool judged = true) {
    const auto a = column(ours, field), b = column(other, field);
    const double ma = median(a), mb = median(b);
    const double ratio = ma / mb;
    std::string verdict = "-";
    if (goal > 0 && !judged)
      verdict = "not comparable";
    else if (goal > 0)
      verdict = "<=" + std::to_string(goal).substr(0, 3) + "x " + (ratio <= goal ? "met" : "MISSED");
    std::printf("%-34s %8.0f %-3s %8.0f %-3s %8.2fx %14s\n", label, ma, unit, mb, unit, ratio, verdict.c_str());
    const auto [a_min, a_max] = spread(a);
    const auto [b_min, b_max] = spread(b);
    std::printf("%-34s %5.0f-%-6.0f %5.0f-%-6.0f\n", "", a_min, a_max, b_min, b_max);
  };
  std::printf("%-34s %12s %12s %9s %14s\n", "median (min-max)", "launcher", "bare window", "ratio", "goal");
  row(bare, "exec to window mapped", &Sample::mapped_ms, "ms", 0);
  row(bare, "exec to first answered command", &Sample::answered_ms, "ms", 1.2);
  row(bare, "PSS of the three processes", &Sample::pss_mib, "MiB", 1.3);
  row(bare, "RSS of the three processes", &Sample::rss_mib, "MiB", 0);
  std::printf("%-34s %12s %12s %9s %14s\n", "", "launcher", "static copy", "", "");
  row(copy, "exec to window mapped", &Sample::mapped_ms, "ms", 0);
  row(copy, "exec to finished first screen", &Sample::finished_ms, "ms", 1.2, comparable);
  const auto pss_spread = [&](const Program& program) {
    const auto [lo, hi] = spread(column(program, &Sample::pss_mib));
    return hi - lo;
  };
  std::printf("(%zu, %zu and %zu complete starts; PSS spread, max - min: launcher %.0f MiB, bare window %.0f MiB)\n",
              ours.samples.size(), bare.samples.size(), copy.samples.size(), pss_spread(ours), pss_spread(bare));
  if (copy_differs)
    std::printf("(the static copy's last screen differs from the launcher's in %ld pixels by more than %d levels%s)\n",
                *copy_differs, ql::bench::kLevelsAlike, comparable ? "" : ": the two are not comparable");
  else
    std::printf("(the static copy's last screen and the launcher's differ in size: the two are not comparable)\n");
  if (frames) {
    for (const Program* program : {&ours, &bare, &copy}) {
      std::string name = program->name;
      std::ranges::replace(name, ' ', '-');
      if (!write_ppm(program->last_frame, *frames / (name + ".ppm")))
        std::fprintf(stderr, "bench-startup: cannot write %s's last grab\n", program->name.c_str());
    }
  }
  std::printf(
      "(finished first screen: the first window grab whose home panel is drawn as it is at the end of the start,\n"
      " with no pixel of the window changing for %.0f ms after it; grabs every %lld ms)\n",
      kStillMs, static_cast<long long>(kGrabEvery.count()));
  XCloseDisplay(display);
  fs::remove_all(scratch);
  return 0;
}
