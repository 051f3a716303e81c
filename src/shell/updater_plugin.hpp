#pragma once
// The updater plugin's commands: "check" and "download_and_install"; its other commands are not
// offered by this shell.
#include <memory>

#include "lib/command.hpp"
#include "shell/context.hpp"
#include "shell/plugins.hpp"
#include "shell/updater/updater.hpp"

namespace ql::shell::updater {

void updater_command(const PluginCall& call, Request& request);

// The product's settings: the context's endpoint and key, this build's version and target, the
// running executable replaced and started again with the same arguments, or on Windows the installer
// started in the context's mode and the launcher ended.
Settings product_settings(const UpdaterConfig& config, const Timings& timings);

}  // namespace ql::shell::updater
