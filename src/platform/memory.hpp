#pragma once
// How much memory the machine has and how much of it the running process holds.
#include <cstdint>

namespace ql::platform {

// The machine's physical memory in bytes; 0 when the system does not say.
std::uint64_t physical_memory();

// The running process's resident memory in bytes; 0 when the system does not say.
std::uint64_t resident_memory();

}  // namespace ql::platform
