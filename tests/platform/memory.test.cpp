#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace ql::platform {
namespace {

TEST(Memory, TheMachineHasMoreThanTheProcessHoldsAndTheProcessGrowsWithWhatItTouches) {
  const std::uint64_t physical = physical_memory();
  const std::uint64_t before = resident_memory();
  EXPECT_GT(before, 0u);
  EXPECT_GT(physical, before);
  // 64 MiB written page by page become resident; generous against the allocator's own moves.
  constexpr std::size_t kSize = std::size_t{64} << 20;
  const auto block = std::make_unique<volatile char[]>(kSize);
  for (std::size_t i = 0; i < kSize; i += 4096) block[i] = 1;
  EXPECT_GE(resident_memory(), before + kSize / 2);
}

}  // namespace
}  // namespace ql::platform
