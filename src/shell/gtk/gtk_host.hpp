#pragma once
// The product's host: a GTK 3 window with a WebKitGTK webview showing the embedded page.
#include <memory>

#include "lib/host_settings.hpp"
#include "shell/context.hpp"

namespace ql::shell {

// The host serves `settings` through the application handle; it needs a task run time.
std::unique_ptr<ApplicationHost> make_gtk_host(RunSettings settings);

}  // namespace ql::shell
