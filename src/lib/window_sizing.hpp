#pragma once
// The first size of the window "main": one scale factor from the screen (or forced, or a simulated
// screen), the window's fixed size and the page zoom from it, then centre, show and focus.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.hpp"
#include "lib/env.hpp"

namespace ql {

struct ScreenSize {
  double width = 0;   // logical pixels
  double height = 0;  // logical pixels
};

struct WindowSizing {
  double factor = 1.0;
  std::string reason;
  double width = 1280;  // logical pixels, whole numbers
  double height = 720;
};

// "QUILLOMARCH_WINDOW_SCALE": the whole value as a floating-point number, clamped to 0.3-1.0; nothing
// when it does not parse (or parses as not-a-number).
std::optional<double> parse_forced_scale(std::string_view value);
// "QUILLOMARCH_SIMULATE_SCREEN": "<W>x<H>[@<S>]" -> (W / S, H / S - 48); nothing when unusable.
std::optional<ScreenSize> parse_simulated_screen(std::string_view value);

// "Some((1366.0, 720.0))" or "None": each number in its shortest round-trip form with a decimal point.
std::string format_screen(const std::optional<ScreenSize>& screen);
// The factor with exactly two decimals, whatever the locale.
std::string format_factor(double factor);
// "[window] scale 0.96 — simulated screen Some((1366.0, 720.0))\n"
std::string sizing_log_line(const WindowSizing& sizing);

// Decides the factor, asking the window for its monitors only when the environment gives no screen.
WindowSizing plan_window_sizing(const EnvSource& env, ShellWindow& window);
// Minimum, maximum and actual size, zoom, centre, show, focus, in this order; a failing step is skipped.
void apply_window_sizing(ShellWindow& window, const WindowSizing& sizing);

// The setup step's sizing of the window "main"; does nothing when there is no such window. The log line
// goes to `log`.
void size_main_window(AppHandle& app, std::FILE* log = stdout);

}  // namespace ql
