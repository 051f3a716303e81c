#include "platform/memory.hpp"

#include <windows.h>

#include <psapi.h>

namespace ql::platform {
namespace {

class SystemMemory final : public MemoryGauge {
 public:
  std::uint64_t physical() const override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
  }

  std::uint64_t resident() const override {
    // The working set is what Windows keeps of the process in physical memory.
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
  }
};

}  // namespace

std::shared_ptr<MemoryGauge> make_memory_gauge() { return std::make_shared<SystemMemory>(); }

}  // namespace ql::platform
