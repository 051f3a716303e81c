#include "app/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/command_table.hpp"
#include "commands/utils/gpu/gpu.hpp"
#include "commands/utils/launch/launch.hpp"
#include "commands/utils/net/connectivity.hpp"
#include "commands/utils/ws/live_status.hpp"
#include "lib/dispatch.hpp"
#include "lib/task_runtime.hpp"
#include "lib/window_sizing.hpp"
#include "platform/game_capabilities.hpp"

namespace ql {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const ContextBuilder* build = nullptr;
  std::optional<shell::ApplicationContext> context;
  std::string failure;
};

void* build_context_thread(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->context.emplace((*job->build)());
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  if (!job->context && job->failure.empty()) job->failure = "no context was built";
  return nullptr;
}

// One line, whatever the text holds.
void fatal_line(std::FILE* errors, std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), errors);
  std::fflush(errors);
}

}  // namespace

void app_setup(const std::shared_ptr<AppHandle>& app) {
  size_main_window(*app);

  // Background tasks, started in this order, each with its own copy of the handle, never awaited:
  // live_status_client, restore_controls_at_startup, connectivity_monitor. Each loop runs on a thread
  // of its own for the process's whole life: a pool worker held forever would be one fewer for the
  // commands. Setup never fails: a loop that cannot start is logged.
  try {
    std::thread([app] { live_status_client(app); }).detach();
  } catch (const std::system_error& error) {
    fatal_line(stderr, std::string("[WS] cannot start: ") + error.what());
  }
  app->runtime().spawn([app] { restore_controls_at_startup(*app); });
  try {
    std::thread([app] { connectivity_monitor(app); }).detach();
  } catch (const std::system_error& error) {
    fatal_line(stderr, std::string("[net] cannot start the connectivity monitor: ") + error.what());
  }
}

int run(shell::ApplicationHost& host, const ContextBuilder& build_context, std::FILE* errors) {
  // Before anything else: the webview reads the browser-argument variable when it starts.
  apply_gpu_env_preference(platform::make_gpu_preference().get());
  // Nothing the webview reads changes after this: a host may start creating it while the context is built.
  host.start_early();

  shell::AppBuilder builder;
  builder.plugins = shell::launcher_plugins();  // updater, fs, upload, opener, dialog
  builder.handler = [](Request& request) { return invoke_handler(request); };
  builder.setup = app_setup;

  ContextJob job{&build_context, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int status = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  if (status == 0) status = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (status != 0) {
    fatal_line(errors, std::string("unable to create thread with 8MiB stack: ") + std::strerror(status));
    return 101;
  }
  pthread_setname_np(thread, "ql-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    fatal_line(errors, "the generated application context failed during its creation: " + job.failure);
    return 101;
  }

  if (auto ran = host.run(std::move(*job.context), std::move(builder)); !ran) {
    fatal_line(errors, "error while running the application: " + ran.error());
    return 101;
  }
  return 0;
}

}  // namespace ql
