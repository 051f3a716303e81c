#pragma once
// "APPDATA" names the folder of the launcher's settings. Where the system does not set it, the launcher
// sets it once at process start, before any thread exists (setenv is not thread-safe).
#include <optional>
#include <string>

#include "lib/env.hpp"

namespace ql {

// The value "APPDATA" should be given, or nothing when it already holds an absolute path or no
// default can be found: on Linux $XDG_CONFIG_HOME, else $HOME/.config (each used only when absolute);
// on Windows the roaming folder the system names (where the profile may have redirected it).
std::optional<std::string> appdata_default(const EnvSource& env);

// Sets "APPDATA" from appdata_default(process_env()). Call from main before starting any thread.
void ensure_appdata_defined();

}  // namespace ql
