#include "app/startup.hpp"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/headless/headless_host.hpp"

extern char** environ;

namespace ql {
namespace {

using shell::AppBuilder;
using shell::ApplicationContext;

// Records what `run` hands over; builds nothing and shows nothing.
class RecordingHost final : public shell::ApplicationHost {
 public:
  void start_early() override { steps.push_back("start_early"); }
  std::expected<void, std::string> run(ApplicationContext context, AppBuilder builder) override {
    steps.push_back("run");
    ran = true;
    window_labels.clear();
    for (const auto& window : context.windows) window_labels.push_back(window.label);
    plugins = builder.plugins.names();
    has_handler = static_cast<bool>(builder.handler);
    has_setup = static_cast<bool>(builder.setup);
    if (fail_with) return std::unexpected(*fail_with);
    return {};
  }
  bool ran = false;
  std::vector<std::string> steps;
  std::vector<std::string> window_labels;
  std::vector<std::string> plugins;
  bool has_handler = false;
  bool has_setup = false;
  std::optional<std::string> fail_with;
};

std::string read_all(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

ApplicationContext small_context() {
  return shell::build_application_context_from(shell::ContextInputs{"0.7.1", "https://api.example", "", nullptr});
}

TEST(Startup, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool on_main = true;
  const pthread_t main_thread = pthread_self();
  RecordingHost host;
  std::FILE* errors = std::tmpfile();
  const int code = run(
      host,
      [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        on_main = pthread_equal(pthread_self(), main_thread) != 0;
        return small_context();
      },
      errors);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_all(errors), "");
  std::fclose(errors);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_FALSE(on_main);
  EXPECT_TRUE(host.ran);
  EXPECT_EQ(host.window_labels, std::vector<std::string>{"main"});
  EXPECT_EQ(host.plugins, (std::vector<std::string>{"updater", "fs", "upload", "opener", "dialog"}));
  EXPECT_TRUE(host.has_handler);
  EXPECT_TRUE(host.has_setup);
}

// A host may start slow work (the webview's environment) once the environment is final, so that it
// overlaps the context's build; the context itself still comes before the host runs.
TEST(Startup, HostStartsEarlyBeforeTheContextIsBuilt) {
  RecordingHost host;
  std::FILE* errors = std::tmpfile();
  const int code = run(
      host,
      [&] {
        host.steps.push_back("context");
        return small_context();
      },
      errors);
  std::fclose(errors);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(host.steps, (std::vector<std::string>{"start_early", "context", "run"}));
}

TEST(Startup, FatalStopsGiveExit101AndOneLine) {
  struct Case {
    std::string name;
    ContextBuilder build;
    std::optional<std::string> host_error;
    std::string line_start;
    bool host_runs;
  };
  const std::vector<Case> cases = {
      {"context_throws",
       [] {
         return shell::build_application_context_from({"0.7", "https://api.example", "", nullptr});
       },
       std::nullopt, "the generated application context failed during its creation: ", false},
      {"context_throws_multiline", []() -> ApplicationContext { throw std::runtime_error("first\nsecond"); },
       std::nullopt, "the generated application context failed during its creation: first second", false},
      {"context_throws_non_exception", []() -> ApplicationContext { throw 7; }, std::nullopt,
       "the generated application context failed during its creation: ", false},
      {"host_fails", small_context, "cannot open the display", "error while running the application: cannot open",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    host.fail_with = c.host_error;
    std::FILE* errors = std::tmpfile();
    EXPECT_EQ(run(host, c.build, errors), 101);
    const std::string text = read_all(errors);
    std::fclose(errors);
    EXPECT_TRUE(text.starts_with(c.line_start)) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_TRUE(text.ends_with('\n'));
    EXPECT_EQ(host.ran, c.host_runs);
  }
}

// The setup step starts background loops that run until the process ends, as in the product; each
// case runs in a child process that ends with _exit, so no loop outlives the state it uses.
[[noreturn]] void end_child(bool passed) {
  std::fflush(nullptr);
  _exit(passed ? 0 : 1);
}

[[noreturn]] void setup_with_window() {
  shell::HeadlessOptions options;
  options.settings.env =
      std::make_shared<MapEnv>(std::map<std::string, std::string, std::less<>>{{"QUILLOMARCH_WINDOW_SCALE", "0.5"}});
  auto host = std::make_shared<shell::HeadlessHost>(std::move(options));
  app_setup(host);
  const auto ops = host->main_window()->ops();
  const shell::WindowOp size{shell::WindowOpKind::SetSize, 640, 360, {}};
  end_child(host->main_window()->visible() && ops.size() == 7 && ops[2] == size);
}

[[noreturn]] void setup_without_window() {
  shell::HeadlessOptions options;
  options.window = std::nullopt;
  auto host = std::make_shared<shell::HeadlessHost>(std::move(options));
  app_setup(host);
  end_child(host->window("main") == nullptr);
}

TEST(Startup, SetupSizesAndShowsTheWindowThenGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(setup_with_window(), ::testing::ExitedWithCode(0), "");
}

TEST(Startup, SetupWithoutWindowMainStillSucceeds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(setup_without_window(), ::testing::ExitedWithCode(0), "");
}

// The real process: a context that fails ends it with 101 and one line, and nothing reaches the host.
TEST(Startup, ProcessWithFailingContextExits101) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  char path[] = QL_CONTEXT_FAILURE_PROBE;
  char* argv[] = {path, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  auto drain = [](int fd) {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
  };
  const std::string stdout_text = drain(out[0]);
  const std::string stderr_text = drain(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 1) << stderr_text;
  EXPECT_TRUE(stderr_text.starts_with("the generated application context failed during its creation: ")) << stderr_text;
  EXPECT_EQ(stdout_text, "") << "the host ran";
}

}  // namespace
}  // namespace ql
