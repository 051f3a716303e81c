#pragma once
// The process start: `run` assembles the application on a host and runs its event loop; `app_setup` is
// the setup step the host calls once the window "main" exists.
#include <cstdio>
#include <functional>
#include <memory>

#include "lib/app_handle.hpp"
#include "shell/context.hpp"

namespace ql {

using ContextBuilder = std::function<shell::ApplicationContext()>;

// Sizes and shows the window "main", then starts the background tasks. Never fails.
void app_setup(const std::shared_ptr<AppHandle>& app);

// Builds the context on its own thread (8 MiB stack), hands it to `host` and runs the event loop. Answers
// the process's exit code: 0 when the loop ended, 101 after a fatal stop (one line on `errors`).
int run(shell::ApplicationHost& host, const ContextBuilder& build_context = shell::build_application_context,
        std::FILE* errors = stderr);

}  // namespace ql
