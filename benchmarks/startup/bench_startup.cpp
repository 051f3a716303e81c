// The start-up benchmark's driver, run on an X display (scripts/bench-startup starts it under Xvfb):
// starts the launcher and the bare window in interleaved rounds and measures, from exec, when the
// window is mapped and when the page's first command has been answered (the page then sets the window's
// title: the first title change after the map), and the summed PSS of the program and its web helper
// processes once it has settled.
//   bench-startup --rounds N --settle-ms MS LAUNCHER BARE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Sample {
  double mapped_ms = 0;
  double answered_ms = 0;
  double pss_mib = 0;
  double rss_mib = 0;
};

struct Program {
  std::string name;
  std::string path;
  fs::path home;
  std::vector<Sample> samples;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<pid_t> window_pid(Display* display, Window window) {
  Atom atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr)
    return std::nullopt;
  std::optional<pid_t> pid;
  if (format == 32 && count == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

// The process and every process below it.
std::vector<pid_t> family(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents.emplace_back(static_cast<pid_t>(std::stoi(name)), parent);
  }
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == found[i]) found.push_back(pid);
  return found;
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

void close_window(Display* display, Window window) {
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

// One start: exec, map, first answer, memory after the settle time, then the window closed and every
// process of the family gone.
std::optional<Sample> start_once(Display* display, Program& program, std::chrono::milliseconds settle) {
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
  set("HOME", program.home);
  set("XDG_DATA_HOME", program.home / "data");
  set("XDG_CONFIG_HOME", program.home / "config");
  set("XDG_CACHE_HOME", program.home / "cache");
  set("GSETTINGS_BACKEND", "memory");
  set("MESA_SHADER_CACHE_DISABLE", "true");
  std::erase_if(env_text, [](const std::string& e) { return e.starts_with("APPDATA="); });
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, (program.home / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {program.path.data(), nullptr};
  pid_t pid = 0;
  const auto exec_at = Clock::now();
  if (posix_spawn(&pid, program.path.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    std::fprintf(stderr, "bench-startup: cannot start %s\n", program.path.c_str());
    return std::nullopt;
  }
  posix_spawn_file_actions_destroy(&actions);

  Sample sample;
  std::optional<Window> window;
  std::vector<Window> created;
  const auto deadline = exec_at + 60s;
  XEvent event;
  bool answered = false;
  while (!answered && next_event(display, event, deadline)) {
    if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
      created.push_back(event.xcreatewindow.window);
      XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
    } else if (event.type == MapNotify && !window && event.xmap.event == root) {
      if (window_pid(display, event.xmap.window) == pid) {
        window = event.xmap.window;
        sample.mapped_ms = ms_since(exec_at);
      }
    } else if (event.type == PropertyNotify && window && event.xproperty.window == *window &&
               event.xproperty.atom == title_atom) {
      sample.answered_ms = ms_since(exec_at);
      answered = true;
    }
  }

  bool ok = answered;
  if (ok) {
    std::this_thread::sleep_for(settle);
    const auto [pss, rss] = memory(family(pid));
    sample.pss_mib = pss;
    sample.rss_mib = rss;
  } else {
    std::fprintf(stderr, "bench-startup: %s %s\n", program.name.c_str(),
                 window ? "never changed its title" : "never mapped its window");
  }

  const auto helpers = family(pid);
  if (window) close_window(display, *window);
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
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--settle-ms" && i + 1 < argc) {
      settle_ms = std::atoi(argv[++i]);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != 2 || rounds < 1) {
    std::fprintf(stderr, "usage: bench-startup [--rounds N] [--settle-ms MS] LAUNCHER BARE\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bench-startup: no X display (run it under xvfb-run -a)\n");
    return 1;
  }

  char scratch_template[] = "/tmp/ql-bench-startup-XXXXXX";
  const fs::path scratch = mkdtemp(scratch_template);
  std::vector<Program> programs{{"launcher", paths[0], scratch / "launcher", {}},
                                {"bare window", paths[1], scratch / "bare", {}}};
  for (auto& program : programs)
    for (auto sub : {"", "/data", "/config", "/cache"}) fs::create_directories(program.home.string() + sub);

  const std::string load_before = load();
  // One start each first, not counted: the page's storage and the system's file cache are warm after it,
  // as on a player's machine from the second start on.
  for (auto& program : programs) (void)start_once(display, program, std::chrono::milliseconds(200));
  for (int round = 0; round < rounds; ++round) {
    // Interleaved, the order swapped every round, so a change of load hits both alike.
    for (int k = 0; k < 2; ++k) {
      Program& program = programs[(round + k) % 2];
      if (auto sample = start_once(display, program, std::chrono::milliseconds(settle_ms)))
        program.samples.push_back(*sample);
    }
  }
  const std::string load_after = load();

  std::printf(
      "start-up benchmark: %d interleaved rounds under Xvfb, GL off in both, PSS %d ms after the first answer\n",
      rounds, settle_ms);
  std::printf("load average before: %s, after: %s; %u cores\n", load_before.c_str(), load_after.c_str(),
              std::thread::hardware_concurrency());
  std::printf("%-34s %12s %12s %9s %14s\n", "median (min-max)", "launcher", "bare window", "ratio", "goal");
  const Program& ours = programs[0];
  const Program& bare = programs[1];
  if (ours.samples.empty() || bare.samples.empty()) {
    std::printf("no complete start of %s\n", ours.samples.empty() ? "the launcher" : "the bare window");
    return 1;
  }
  const auto row = [&](const char* label, double Sample::*field, const char* unit, double goal) {
    const auto a = column(ours, field), b = column(bare, field);
    const double ma = median(a), mb = median(b);
    const double ratio = ma / mb;
    std::string verdict = "-";
    if (goal > 0) verdict = "<=" + std::to_string(goal).substr(0, 3) + "x " + (ratio <= goal ? "met" : "MISSED");
    std::printf("%-34s %8.0f %-3s %8.0f %-3s %8.2fx %14s\n", label, ma, unit, mb, unit, ratio, verdict.c_str());
    std::printf("%-34s %5.0f-%-6.0f %5.0f-%-6.0f\n", "", *std::min_element(a.begin(), a.end()),
                *std::max_element(a.begin(), a.end()), *std::min_element(b.begin(), b.end()),
                *std::max_element(b.begin(), b.end()));
  };
  row("exec to window mapped", &Sample::mapped_ms, "ms", 0);
  row("exec to first answered command", &Sample::answered_ms, "ms", 1.2);
  row("PSS of the three processes", &Sample::pss_mib, "MiB", 1.3);
  row("RSS of the three processes", &Sample::rss_mib, "MiB", 0);
  std::printf(
      "(%zu and %zu complete starts; PSS spread, max - min: launcher %.0f MiB, bare window %.0f MiB)\n",
      ours.samples.size(), bare.samples.size(),
      [&] {
        const auto v = column(ours, &Sample::pss_mib);
        return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
      }(),
      [&] {
        const auto v = column(bare, &Sample::pss_mib);
        return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
      }());
  XCloseDisplay(display);
  fs::remove_all(scratch);
  return 0;
}
