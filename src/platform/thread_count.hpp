#pragma once
// How many threads the running process has.
#include <cstddef>

namespace ql::platform {

// The running process's threads, its own included; 0 when the system does not say.
std::size_t thread_count();

}  // namespace ql::platform
