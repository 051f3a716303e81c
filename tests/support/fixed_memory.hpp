#pragma once
// A memory gauge of fixed answers in a handle's capabilities, counting the questions it was asked.
#include <atomic>
#include <cstdint>

#include "platform/memory.hpp"

namespace ql::test {

class FixedMemory final : public platform::MemoryGauge {
 public:
  FixedMemory(std::uint64_t physical, std::uint64_t resident) : physical_(physical), resident_(resident) {}

  std::uint64_t physical() const override {
    ++physical_asked_;
    return physical_;
  }
  std::uint64_t resident() const override {
    ++resident_asked_;
    return resident_;
  }

  int physical_asked() const { return physical_asked_.load(); }
  int resident_asked() const { return resident_asked_.load(); }

 private:
  std::uint64_t physical_;
  std::uint64_t resident_;
  mutable std::atomic<int> physical_asked_{0};
  mutable std::atomic<int> resident_asked_{0};
};

}  // namespace ql::test
