#pragma once
// The product's way to the runtime: the runtime found as its loader finds it (runtime_lookup.hpp), then
// its environment asked for through the entry point found.
#include "shell/webview2/webview2_host.hpp"

namespace ql::shell {

EnvironmentStarter runtime_environment_starter();

}  // namespace ql::shell
