// The system's random source fills the whole buffer, its end included, with new bytes each time.
#include "lib/random_bytes.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace ql {
namespace {

bool all_zero(std::span<const unsigned char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

TEST(RandomBytes, FillsEveryByteWithNewBytesEachTime) {
  for (const std::size_t size : {32u, 257u, 70'000u, 3'000'000u}) {
    std::vector<unsigned char> first(size), second(size);
    ASSERT_FALSE(system_random_bytes(first)) << size;
    ASSERT_FALSE(system_random_bytes(second)) << size;
    // 32 zero bytes by chance: one in 2^256.
    EXPECT_FALSE(all_zero(std::span(first).first(32))) << size;
    EXPECT_FALSE(all_zero(std::span(first).last(32))) << size;
    EXPECT_NE(first, second) << size;
  }
}

TEST(RandomBytes, AnEmptyBufferIsNoFault) { EXPECT_FALSE(system_random_bytes({})); }

}  // namespace
}  // namespace ql
