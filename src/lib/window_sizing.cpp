#include "lib/window_sizing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "lib/ascii.hpp"
#include "lib/utf8.hpp"

namespace ql {
namespace {

constexpr double kBaseWidth = 1280;
constexpr double kBaseHeight = 720;
constexpr double kMargin = 24;
constexpr double kSimulatedTaskbar = 48;
constexpr double kMinComputed = 0.6;
constexpr double kMinForced = 0.3;
constexpr double kMaxFactor = 1.0;

constexpr std::string_view kScaleVar = "QUILLOMARCH_WINDOW_SCALE";
constexpr std::string_view kSimulateVar = "QUILLOMARCH_SIMULATE_SCREEN";

// A whole text as a double, as a strict float reader takes it: an optional sign, decimal or exponent
// notation, "inf"/"infinity"/"nan"; nothing else, not even surrounding blanks.
std::optional<double> parse_double(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> read_var(const EnvSource& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string shortest(double value) {
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "NaN";
  std::string text(buffer, end);
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::optional<ScreenSize> monitor_screen(const MonitorResult& monitor) {
  if (!monitor || !*monitor) return std::nullopt;
  const Monitor& m = **monitor;
  return ScreenSize{m.work_width / m.scale_factor, m.work_height / m.scale_factor};
}

double computed_factor(const std::optional<ScreenSize>& screen) {
  if (!screen) return 1.0;
  const double a = (screen->width - kMargin) / kBaseWidth;
  const double b = (screen->height - kMargin) / kBaseHeight;
  double smaller = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
  // Both sides unknown would give the window no size at all: keep the base size.
  if (std::isnan(smaller)) return 1.0;
  return std::clamp(std::floor(smaller * 100) / 100, kMinComputed, kMaxFactor);
}

}  // namespace

std::optional<double> parse_forced_scale(std::string_view value) {
  auto parsed = parse_double(value);
  if (!parsed || std::isnan(*parsed)) return std::nullopt;
  return std::clamp(*parsed, kMinForced, kMaxFactor);
}

std::optional<ScreenSize> parse_simulated_screen(std::string_view value) {
  std::string_view dims = value, scale = "1";
  if (auto at = value.find('@'); at != std::string_view::npos) {
    dims = value.substr(0, at);
    scale = value.substr(at + 1);
  }
  auto x = dims.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto w = parse_double(ascii::trim_space(dims.substr(0, x)));
  auto h = parse_double(ascii::trim_space(dims.substr(x + 1)));
  auto s = parse_double(ascii::trim_space(scale));
  if (!w || !h || !s || !(*s > 0)) return std::nullopt;
  return ScreenSize{*w / *s, *h / *s - kSimulatedTaskbar};
}

std::string format_screen(const std::optional<ScreenSize>& screen) {
  if (!screen) return "None";
  return "Some((" + shortest(screen->width) + ", " + shortest(screen->height) + "))";
}

std::string format_factor(double factor) {
  char buffer[400];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, factor, std::chars_format::fixed, 2);
  if (error != std::errc()) return "NaN";
  return std::string(buffer, end);
}

std::string sizing_log_line(const WindowSizing& sizing) {
  return "[window] scale " + format_factor(sizing.factor) + " \u2014 " + sizing.reason + "\n";
}

WindowSizing plan_window_sizing(const EnvSource& env, ShellWindow& window) {
  const auto forced_var = read_var(env, kScaleVar);
  const auto simulate_var = read_var(env, kSimulateVar);
  const auto forced = forced_var ? parse_forced_scale(*forced_var) : std::nullopt;

  std::optional<ScreenSize> screen = simulate_var ? parse_simulated_screen(*simulate_var) : std::nullopt;
  if (!screen && !forced) {
    screen = monitor_screen(window.current_monitor());
    if (!screen) screen = monitor_screen(window.primary_monitor());
  }

  WindowSizing sizing;
  if (forced) {
    sizing.factor = *forced;
    sizing.reason = "forced by QUILLOMARCH_WINDOW_SCALE";
  } else {
    sizing.factor = computed_factor(screen);
    sizing.reason = simulate_var ? "simulated screen " + format_screen(screen)
                                 : "usable screen area " + format_screen(screen) + " (logical px)";
  }
  sizing.width = std::round(sizing.factor * kBaseWidth);
  sizing.height = std::round(sizing.factor * kBaseHeight);
  return sizing;
}

void apply_window_sizing(ShellWindow& window, const WindowSizing& sizing) {
  // Each step is tried whatever the one before it answered.
  (void)window.set_min_size(sizing.width, sizing.height);
  (void)window.set_max_size(sizing.width, sizing.height);
  (void)window.set_size(sizing.width, sizing.height);
  (void)window.set_zoom(sizing.factor);
  (void)window.center();
  (void)window.show();
  (void)window.set_focus();
}

void size_main_window(AppHandle& app, std::FILE* log) {
  ShellWindow* window = app.window("main");
  if (window == nullptr) return;
  const WindowSizing sizing = plan_window_sizing(app.env(), *window);
  const std::string line = sizing_log_line(sizing);
  std::fwrite(line.data(), 1, line.size(), log);
  std::fflush(log);
  apply_window_sizing(*window, sizing);
}

}  // namespace ql
