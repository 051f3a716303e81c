#include "lib/window_sizing.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/headless/headless_host.hpp"

namespace ql {
namespace {

using shell::HeadlessHost;
using shell::HeadlessOptions;
using shell::VirtualWindowOptions;
using shell::WindowOp;
using shell::WindowOpKind;

Monitor monitor(std::uint32_t width, std::uint32_t height, double scale) {
  Monitor m;
  m.work_width = width;
  m.work_height = height;
  m.scale_factor = scale;
  return m;
}

struct SizingCase {
  std::string name;
  std::map<std::string, std::string, std::less<>> env;
  MonitorResult current;
  MonitorResult primary;
  std::string line;  // the whole log line, without its line feed
  double width;
  double height;
};

const std::vector<SizingCase>& sizing_cases() {
  static const auto* cases = new std::vector<SizingCase>{
      {"full_hd",
       {},
       monitor(1920, 1040, 1),
       std::nullopt,
       "[window] scale 1.00 \u2014 usable screen area Some((1920.0, 1040.0)) (logical px)",
       1280,
       720},
      {"laptop_1366",
       {},
       monitor(1366, 728, 1),
       std::nullopt,
       "[window] scale 0.97 \u2014 usable screen area Some((1366.0, 728.0)) (logical px)",
       1242,
       698},
      {"scaled_125",
       {},
       monitor(1280, 760, 1.25),
       std::nullopt,
       "[window] scale 0.78 \u2014 usable screen area Some((1024.0, 608.0)) (logical px)",
       998,
       562},
      {"tiny_clamps_to_060",
       {},
       monitor(640, 480, 1),
       std::nullopt,
       "[window] scale 0.60 \u2014 usable screen area Some((640.0, 480.0)) (logical px)",
       768,
       432},
      {"current_fails_primary_used",
       {},
       std::unexpected(std::string("no monitor")),
       monitor(1366, 728, 1),
       "[window] scale 0.97 \u2014 usable screen area Some((1366.0, 728.0)) (logical px)",
       1242,
       698},
      {"current_absent_primary_used",
       {},
       std::nullopt,
       monitor(1920, 1040, 1),
       "[window] scale 1.00 \u2014 usable screen area Some((1920.0, 1040.0)) (logical px)",
       1280,
       720},
      {"no_monitor",
       {},
       std::unexpected(std::string("gone")),
       std::unexpected(std::string("gone")),
       "[window] scale 1.00 \u2014 usable screen area None (logical px)",
       1280,
       720},
      {"fractional_work_area",
       {},
       monitor(1366, 768, 1.5),
       std::nullopt,
       "[window] scale 0.67 \u2014 usable screen area Some((910.6666666666666, 512.0)) (logical px)",
       858,
       482},
      {"simulated_with_scale",
       {{"QUILLOMARCH_SIMULATE_SCREEN", "1920x1080@1.5"}},
       monitor(800, 600, 1),
       std::nullopt,
       "[window] scale 0.90 \u2014 simulated screen Some((1280.0, 672.0))",
       1152,
       648},
      {"simulated_without_scale",
       {{"QUILLOMARCH_SIMULATE_SCREEN", "1366x768"}},
       std::nullopt,
       std::nullopt,
       "[window] scale 0.96 \u2014 simulated screen Some((1366.0, 720.0))",
       1229,
       691},
      {"simulated_blanks_trimmed",
       {{"QUILLOMARCH_SIMULATE_SCREEN", " 1366 x 768 @ 1 "}},
       std::nullopt,
       std::nullopt,
       "[window] scale 0.96 \u2014 simulated screen Some((1366.0, 720.0))",
       1229,
       691},
      {"simulated_scale_zero_uses_monitor",
       {{"QUILLOMARCH_SIMULATE_SCREEN", "1920x1080@0"}},
       monitor(1366, 728, 1),
       std::nullopt,
       "[window] scale 0.97 \u2014 simulated screen Some((1366.0, 728.0))",
       1242,
       698},
      {"simulated_negative_scale_uses_monitor",
       {{"QUILLOMARCH_SIMULATE_SCREEN", "1920x1080@-2"}},
       monitor(1920, 1040, 1),
       std::nullopt,
       "[window] scale 1.00 \u2014 simulated screen Some((1920.0, 1040.0))",
       1280,
       720},
      {"simulated_without_x_uses_monitor",
       {{"QUILLOMARCH_SIMULATE_SCREEN", "1366*768"}},
       monitor(1366, 728, 1),
       std::nullopt,
       "[window] scale 0.97 \u2014 simulated screen Some((1366.0, 728.0))",
       1242,
       698},
      {"simulated_capital_x_uses_monitor",
       {{"QUILLOMARCH_SIMULATE_SCREEN", "1366X768"}},
       std::nullopt,
       std::nullopt,
       "[window] scale 1.00 \u2014 simulated screen None",
       1280,
       720},
      {"simulated_not_a_number",
       {{"QUILLOMARCH_SIMULATE_SCREEN", "widexhigh"}},
       monitor(1920, 1040, 1),
       std::nullopt,
       "[window] scale 1.00 \u2014 simulated screen Some((1920.0, 1040.0))",
       1280,
       720},
      {"forced_above_range",
       {{"QUILLOMARCH_WINDOW_SCALE", "2"}},
       monitor(640, 480, 1),
       std::nullopt,
       "[window] scale 1.00 \u2014 forced by QUILLOMARCH_WINDOW_SCALE",
       1280,
       720},
      {"forced_below_range",
       {{"QUILLOMARCH_WINDOW_SCALE", "0.1"}},
       monitor(1920, 1040, 1),
       std::nullopt,
       "[window] scale 0.30 \u2014 forced by QUILLOMARCH_WINDOW_SCALE",
       384,
       216},
      {"forced_in_range",
       {{"QUILLOMARCH_WINDOW_SCALE", "0.85"}},
       monitor(1920, 1040, 1),
       std::nullopt,
       "[window] scale 0.85 \u2014 forced by QUILLOMARCH_WINDOW_SCALE",
       1088,
       612},
      {"forced_exponent",
       {{"QUILLOMARCH_WINDOW_SCALE", "8.5e-1"}},
       std::nullopt,
       std::nullopt,
       "[window] scale 0.85 \u2014 forced by QUILLOMARCH_WINDOW_SCALE",
       1088,
       612},
      {"forced_beats_simulation",
       {{"QUILLOMARCH_WINDOW_SCALE", "0.5"}, {"QUILLOMARCH_SIMULATE_SCREEN", "1366x768"}},
       std::nullopt,
       std::nullopt,
       "[window] scale 0.50 \u2014 forced by QUILLOMARCH_WINDOW_SCALE",
       640,
       360},
      {"forced_untrimmed_is_ignored",
       {{"QUILLOMARCH_WINDOW_SCALE", " 0.5"}},
       monitor(1366, 728, 1),
       std::nullopt,
       "[window] scale 0.97 \u2014 usable screen area Some((1366.0, 728.0)) (logical px)",
       1242,
       698},
      {"forced_not_a_number_is_ignored",
       {{"QUILLOMARCH_WINDOW_SCALE", "big"}},
       monitor(1366, 728, 1),
       std::nullopt,
       "[window] scale 0.97 \u2014 usable screen area Some((1366.0, 728.0)) (logical px)",
       1242,
       698},
      {"forced_nan_is_ignored",
       {{"QUILLOMARCH_WINDOW_SCALE", "NaN"}},
       monitor(1920, 1040, 1),
       std::nullopt,
       "[window] scale 1.00 \u2014 usable screen area Some((1920.0, 1040.0)) (logical px)",
       1280,
       720},
      {"forced_comma_is_not_a_number",
       {{"QUILLOMARCH_WINDOW_SCALE", "0,5"}},
       monitor(1920, 1040, 1),
       std::nullopt,
       "[window] scale 1.00 \u2014 usable screen area Some((1920.0, 1040.0)) (logical px)",
       1280,
       720},
      {"forced_invalid_utf8_is_unset",
       {{"QUILLOMARCH_WINDOW_SCALE", "0.5\xff"}},
       monitor(1920, 1040, 1),
       std::nullopt,
       "[window] scale 1.00 \u2014 usable screen area Some((1920.0, 1040.0)) (logical px)",
       1280,
       720},
  };
  return *cases;
}

struct Sized {
  std::string log;
  std::vector<WindowOp> ops;
};

// Runs the sizing on a headless window and reads back the exact bytes it logged.
Sized run_sizing(const SizingCase& c, std::set<WindowOpKind> failing = {}) {
  HeadlessOptions options;
  options.settings.env = std::make_shared<MapEnv>(c.env);
  options.window = VirtualWindowOptions{"main", "Quillomarch launcher", c.current, c.primary, std::move(failing)};
  auto host = std::make_shared<HeadlessHost>(std::move(options));
  std::FILE* log = std::tmpfile();
  size_main_window(*host, log);
  std::rewind(log);
  std::string bytes;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, log)) > 0;) bytes.append(buffer, n);
  std::fclose(log);
  return {bytes, host->main_window()->ops()};
}

std::vector<WindowOp> expected_ops(double width, double height, double zoom) {
  return {{WindowOpKind::SetMinSize, width, height, {}},
          {WindowOpKind::SetMaxSize, width, height, {}},
          {WindowOpKind::SetSize, width, height, {}},
          {WindowOpKind::SetZoom, zoom, 0, {}},
          {WindowOpKind::Center, 0, 0, {}},
          {WindowOpKind::Show, 0, 0, {}},
          {WindowOpKind::SetFocus, 0, 0, {}}};
}

// The factor the log line announces; read with from_chars, which no locale changes.
double factor_of(const std::string& line) {
  double factor = 0;
  std::from_chars(line.data() + 15, line.data() + 19, factor);
  return factor;
}

void check_table() {
  for (const auto& c : sizing_cases()) {
    SCOPED_TRACE(c.name);
    const Sized sized = run_sizing(c);
    EXPECT_EQ(sized.log, c.line + "\n");
    EXPECT_EQ(sized.ops, expected_ops(c.width, c.height, factor_of(c.line)));
  }
}

TEST(WindowSizing, TableOfScreensAndVariables) { check_table(); }

TEST(WindowSizing, SimulatedLogLineBytesAreExact) {
  const Sized sized = run_sizing(sizing_cases()[9]);
  const std::string expected =
      "[window] scale 0.96 \xE2\x80\x94 simulated screen Some((1366.0, 720.0))\n";  // U+2014 as UTF-8
  EXPECT_EQ(sized.log, expected);
}

TEST(WindowSizing, NoWindowMainDoesNothing) {
  HeadlessOptions options;
  options.window = std::nullopt;
  auto host = std::make_shared<HeadlessHost>(std::move(options));
  std::FILE* log = std::tmpfile();
  size_main_window(*host, log);
  EXPECT_EQ(std::ftell(log), 0);
  std::fclose(log);
  EXPECT_EQ(host->window("main"), nullptr);
}

class EachOperationFailing : public ::testing::TestWithParam<WindowOpKind> {};

TEST_P(EachOperationFailing, TheOthersStillRunInOrder) {
  const auto& laptop = sizing_cases()[1];
  const Sized sized = run_sizing(laptop, {GetParam()});
  EXPECT_EQ(sized.ops, expected_ops(1242, 698, 0.97));
  EXPECT_EQ(sized.log, laptop.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(WindowSizing, EachOperationFailing,
                         ::testing::Values(WindowOpKind::SetMinSize, WindowOpKind::SetMaxSize, WindowOpKind::SetSize,
                                           WindowOpKind::SetZoom, WindowOpKind::Center, WindowOpKind::Show,
                                           WindowOpKind::SetFocus),
                         [](const auto& info) { return std::string(shell::window_op_name(info.param)); });

TEST(WindowSizing, ShownOnlyAfterSizeAndZoom) {
  const Sized sized = run_sizing(sizing_cases()[0]);
  auto at = [&](WindowOpKind kind) {
    return std::find_if(sized.ops.begin(), sized.ops.end(), [&](const WindowOp& op) { return op.kind == kind; });
  };
  EXPECT_LT(at(WindowOpKind::SetSize), at(WindowOpKind::Show));
  EXPECT_LT(at(WindowOpKind::SetZoom), at(WindowOpKind::Show));
}

TEST(WindowSizing, ScreenFormatting) {
  struct Case {
    std::optional<ScreenSize> screen;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "None"},
      {ScreenSize{1366, 720}, "Some((1366.0, 720.0))"},
      {ScreenSize{0.1, -48}, "Some((0.1, -48.0))"},
      {ScreenSize{1024.5, 1e-3}, "Some((1024.5, 0.001))"},
      {ScreenSize{2.0 / 3.0, 1e21}, "Some((0.6666666666666666, 1000000000000000000000.0))"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_screen(c.screen), c.text);
}

// Numbers with a comma, the way a French locale writes them.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// The locale's own decimal comma is proven by printf before the table runs under it, so the table
// really meets a comma locale; generated at test time when a Linux system has none.
bool use_french_locale(const std::filesystem::path& scratch) {
#ifdef _WIN32
  (void)scratch;
  return std::setlocale(LC_ALL, "French_France.1252") != nullptr;
#else
  if (std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr) return true;
  std::filesystem::create_directories(scratch);
  const std::string command = "localedef -i fr_FR -f UTF-8 '" + (scratch / "fr_FR.UTF-8").string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0 && !std::filesystem::exists(scratch / "fr_FR.UTF-8")) return false;
  setenv("LOCPATH", scratch.c_str(), 1);
  return std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
#endif
}

TEST(WindowSizing, SameTableUnderAFrenchLocale) {
  const auto scratch = std::filesystem::temp_directory_path() / ("ql-locale-" + std::to_string(::getpid()));
  const bool c_locale = use_french_locale(scratch);
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  if (c_locale) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", 0.5);
    ASSERT_STREQ(text, "0,50") << "the French locale did not take effect";
  }
  check_table();
  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");
  std::filesystem::remove_all(scratch);
  if (!c_locale) GTEST_SKIP() << "no French C locale could be made; checked under a comma std::locale only";
}

}  // namespace
}  // namespace ql
