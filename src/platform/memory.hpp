#pragma once
// How much memory the machine has and how much of it the running process holds.
#include <cstdint>
#include <memory>

namespace ql::platform {

class MemoryGauge {
 public:
  virtual ~MemoryGauge() = default;
  // The machine's physical memory in bytes; 0 when the system does not say.
  virtual std::uint64_t physical() const = 0;
  // The running process's resident memory in bytes; 0 when the system does not say.
  virtual std::uint64_t resident() const = 0;
};

std::shared_ptr<MemoryGauge> make_memory_gauge();

}  // namespace ql::platform
