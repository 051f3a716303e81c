#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace ql::platform {
namespace {

TEST(Memory, TheMachineHasMoreThanTheProcessHoldsAndTheProcessGrowsWithWhatItTouches) {
  const auto gauge = make_memory_gauge();
  const std::uint64_t physical = gauge->physical();
  const std::uint64_t before = gauge->resident();
  EXPECT_GT(before, 0u);
  EXPECT_GT(physical, before);
  // 64 MiB written page by page become resident; generous against the allocator's own moves.
  constexpr std::size_t kSize = std::size_t{64} << 20;
  const auto block = std::make_unique<volatile char[]>(kSize);
  for (std::size_t i = 0; i < kSize; i += 4096) block[i] = 1;
  EXPECT_GE(gauge->resident(), before + kSize / 2);
}

}  // namespace
}  // namespace ql::platform
