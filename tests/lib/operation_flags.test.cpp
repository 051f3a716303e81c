#include "lib/operation_flags.hpp"

#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(OperationFlags, ProcessFlagsStartFalse) {
  // Nothing in this binary touches the process flags, so they are as a new process has them.
  auto& flags = operation_flags();
  EXPECT_FALSE(flags.download_in_progress);
  EXPECT_FALSE(flags.migration_in_progress);
  EXPECT_FALSE(flags.download_cancelled);
  EXPECT_EQ(&flags, &operation_flags());
}

TEST(OperationFlags, RacingClaimsHaveOneWinner) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> flag{false};
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::atomic<int> winners{0};
    std::latch claimed(kThreads);
    std::latch release(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        auto claim = FlagClaim::claim(flag);
        if (claim) ++winners;
        claimed.count_down();
        release.wait();  // the winner holds its claim until every thread has tried
      });
    }
    claimed.wait();
    EXPECT_EQ(winners, 1);
    EXPECT_TRUE(flag);
    release.count_down();
    for (auto& t : threads) t.join();
    EXPECT_FALSE(flag) << "the winner's guard cleared the flag";
  }
}

TEST(OperationFlags, GuardClearsOnEveryExit) {
  std::atomic<bool> flag{false};
  {
    auto claim = FlagClaim::claim(flag);
    ASSERT_TRUE(claim);
  }
  EXPECT_FALSE(flag) << "scope end";

  try {
    auto claim = FlagClaim::claim(flag);
    ASSERT_TRUE(claim);
    throw std::runtime_error("operation failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(flag) << "exception";

  std::optional<FlagClaim> moved;
  {
    auto claim = FlagClaim::claim(flag);
    ASSERT_TRUE(claim);
    moved.emplace(std::move(*claim));
  }
  EXPECT_TRUE(flag) << "a moved-from guard does not clear";
  moved->release();
  EXPECT_FALSE(flag) << "explicit release";
  moved.reset();
  EXPECT_FALSE(flag);
  auto again = FlagClaim::claim(flag);
  EXPECT_TRUE(again);
}

TEST(OperationFlags, RefusedClaimLeavesTheHoldersFlag) {
  std::atomic<bool> flag{false};
  auto holder = FlagClaim::claim(flag);
  ASSERT_TRUE(holder);
  {
    auto refused = FlagClaim::claim(flag);
    EXPECT_FALSE(refused);
  }
  EXPECT_TRUE(flag) << "the refused attempt must not clear the holder's flag";
  holder.reset();
  EXPECT_FALSE(flag);
}

// A download and a move racing through the gate: in every round at most one of them holds its flag,
// and a refused claim leaves both flags as their holders keep them.
TEST(OperationFlags, GateNeverLetsADownloadAndAMoveBothStart) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> download{false};
    std::atomic<bool> migration{false};
    std::latch start(2);
    std::optional<FlagClaim> download_claim;
    std::optional<FlagClaim> migration_claim;
    std::thread a([&] {
      start.arrive_and_wait();
      if (auto c = claim_exclusive(download, migration)) download_claim.emplace(std::move(*c));
    });
    std::thread b([&] {
      start.arrive_and_wait();
      if (auto c = claim_exclusive(migration, download)) migration_claim.emplace(std::move(*c));
    });
    a.join();
    b.join();
    ASSERT_NE(download_claim.has_value(), migration_claim.has_value()) << "round " << round;
    EXPECT_EQ(download.load(), download_claim.has_value());
    EXPECT_EQ(migration.load(), migration_claim.has_value());
  }
}

TEST(OperationFlags, GateRefusalsNameWhoHoldsTheFlag) {
  std::atomic<bool> mine{false};
  std::atomic<bool> other{true};
  auto refused = claim_exclusive(mine, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), GateRefusal::OtherRunning);
  EXPECT_FALSE(mine.load());

  other = false;
  auto first = claim_exclusive(mine, other);
  ASSERT_TRUE(first);
  auto second = claim_exclusive(mine, other);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), GateRefusal::AlreadyRunning);
  EXPECT_TRUE(mine.load());  // the first holder keeps it
  first->release();
  EXPECT_FALSE(mine.load());
}

}  // namespace
}  // namespace ql
