/*
 * Reports physical memory and this process's resident memory, in bytes, from sysconf and
 * /proc/self/statm.
 */
#include "platform/memory.hpp"

#include <unistd.h>

#include <cstdio>

namespace ql::platform {
namespace {

// 0 when sysconf fails, so every size multiplied by it also becomes 0.
std::uint64_t page_size() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

class SystemMemory final : public MemoryGauge {
 public:
  std::uint64_t physical() const override {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<std::uint64_t>(pages) * page_size() : 0;
  }

  std::uint64_t resident() const override {
    // statm: total and resident size, in pages.
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return 0;
    unsigned long long total = 0;
    unsigned long long resident = 0;
    // fscanf returns how many fields it read; fewer than two, as from a malformed line, gives 0.
    const int fields = std::fscanf(statm, "%llu %llu", &total, &resident);
    std::fclose(statm);
    return fields == 2 ? resident * page_size() : 0;
  }
};

}  // namespace

std::shared_ptr<MemoryGauge> make_memory_gauge() { return std::make_shared<SystemMemory>(); }

}  // namespace ql::platform
