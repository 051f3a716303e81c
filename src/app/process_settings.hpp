#pragma once
// The run settings of the product's main and the test bridge's main, read from this process: its
// environment, the data folders, the build's URLs, the default timings and the platform's capabilities.
#include "lib/host_settings.hpp"

namespace ql {

// Call it before any thread exists: it defines APPDATA when unset, and setenv is not thread-safe.
RunSettings process_run_settings();

}  // namespace ql
