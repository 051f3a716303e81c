#include "lib/operation_flags.hpp"

#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/rendezvous.hpp"

namespace ql {
namespace {

TEST(OperationFlags, ProcessFlagsStartFalse) {
  // Nothing in this binary touches the process flags, so they are as a new process has them.
  auto& flags = operation_flags();
  EXPECT_FALSE(flags.download_in_progress);
  EXPECT_FALSE(flags.migration_in_progress);
  EXPECT_FALSE(flags.download_cancelled);
  EXPECT_FALSE(flags.uninstall_in_progress);
  EXPECT_FALSE(flags.extraction_in_progress);
  EXPECT_FALSE(flags.launcher_update_in_progress);
  EXPECT_EQ(flags.launches_starting, 0u);
  EXPECT_EQ(&flags, &operation_flags());
}

TEST(OperationFlags, RacingClaimsHaveOneWinner) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> flag{false};
    constexpr int kThreads = 8;
    // Bounded meeting points: threads that never meet fail the round instead of hanging it (std::latch
    // waits hung here under Wine beside other suites).
    test::Rendezvous start(kThreads);
    std::atomic<int> winners{0};
    test::Rendezvous claimed(kThreads);
    test::Rendezvous release(1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        (void)start.arrive_and_wait();
        auto claim = FlagClaim::claim(flag);
        if (claim) ++winners;
        claimed.arrive();
        (void)release.wait();  // the winner holds its claim until every thread has tried
      });
    }
    EXPECT_TRUE(claimed.wait()) << "round " << round;
    EXPECT_EQ(winners, 1);
    EXPECT_TRUE(flag);
    release.arrive();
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
    OperationFlags flags;
    test::Rendezvous start(2);
    std::optional<OperationClaim> download_claim;
    std::optional<OperationClaim> migration_claim;
    std::thread a([&] {
      (void)start.arrive_and_wait();
      if (auto c = claim_operation(Operation::Download, flags)) download_claim.emplace(std::move(*c));
    });
    std::thread b([&] {
      (void)start.arrive_and_wait();
      if (auto c = claim_operation(Operation::Migration, flags)) migration_claim.emplace(std::move(*c));
    });
    a.join();
    b.join();
    ASSERT_NE(download_claim.has_value(), migration_claim.has_value()) << "round " << round;
    EXPECT_EQ(flags.download_in_progress.load(), download_claim.has_value());
    EXPECT_EQ(flags.migration_in_progress.load(), migration_claim.has_value());
  }
}

// Who keeps whom out, and which one a refusal names when several are in the way.
TEST(OperationFlags, GateExclusionTable) {
  using enum Operation;
  struct Case {
    Operation holder;
    Operation claimant;
    std::optional<Operation> refused_by;  // nothing: both run
  };
  const std::vector<Case> cases = {
      {Download, Download, Download},    {Download, Migration, Download},   {Download, Uninstall, Download},
      {Download, Launch, std::nullopt},  {Migration, Download, Migration},  {Migration, Migration, Migration},
      {Migration, Uninstall, Migration}, {Migration, Launch, Migration},    {Uninstall, Download, Uninstall},
      {Uninstall, Migration, Uninstall}, {Uninstall, Uninstall, Uninstall}, {Uninstall, Launch, Uninstall},
      {Launch, Download, std::nullopt},  {Launch, Migration, Launch},       {Launch, Uninstall, Launch},
      {Launch, Launch, std::nullopt},
  };
  // The download's last stretch and a launch being started; the launcher's update and each operation on
  // the game's folders, both ways.
  const std::vector<Case> later_cases = {
      {Extraction, Launch, Extraction},
      {Launch, Extraction, Launch},
      {LauncherUpdate, Download, LauncherUpdate},
      {LauncherUpdate, Migration, LauncherUpdate},
      {LauncherUpdate, Uninstall, LauncherUpdate},
      {LauncherUpdate, Launch, LauncherUpdate},
      {LauncherUpdate, LauncherUpdate, LauncherUpdate},
      {Download, LauncherUpdate, Download},
      {Migration, LauncherUpdate, Migration},
      {Uninstall, LauncherUpdate, Uninstall},
      {Launch, LauncherUpdate, Launch},
  };
  std::vector<Case> all = cases;
  all.insert(all.end(), later_cases.begin(), later_cases.end());
  for (const auto& c : all) {
    OperationFlags flags;
    auto held = claim_operation(c.holder, flags);
    ASSERT_TRUE(held);
    auto got = claim_operation(c.claimant, flags);
    const auto what =
        std::to_string(static_cast<int>(c.holder)) + " then " + std::to_string(static_cast<int>(c.claimant));
    if (!c.refused_by) {
      EXPECT_TRUE(got) << what;
      continue;
    }
    ASSERT_FALSE(got) << what;
    EXPECT_EQ(got.error(), *c.refused_by) << what;
    held->release();
    EXPECT_TRUE(claim_operation(c.claimant, flags)) << what << ": free again once the holder ends";
  }

  // Several in the way: the move names the download first, the download names the move first.
  OperationFlags flags;
  flags.download_in_progress = true;
  flags.migration_in_progress = true;
  EXPECT_EQ(claim_operation(Migration, flags).error(), Download);
  EXPECT_EQ(claim_operation(Download, flags).error(), Migration);
  EXPECT_EQ(claim_operation(Uninstall, flags).error(), Migration);
}

TEST(OperationFlags, RefusedClaimsChangeNothingAndLaunchesAreCounted) {
  OperationFlags flags;
  flags.uninstall_in_progress = true;
  EXPECT_FALSE(claim_operation(Operation::Launch, flags));
  EXPECT_EQ(flags.launches_starting.load(), 0u);
  flags.uninstall_in_progress = false;

  std::optional<OperationClaim> first(*claim_operation(Operation::Launch, flags));
  std::optional<OperationClaim> second(*claim_operation(Operation::Launch, flags));
  EXPECT_EQ(flags.launches_starting.load(), 2u);
  first.reset();
  EXPECT_EQ(claim_operation(Operation::Uninstall, flags).error(), Operation::Launch) << "one launch still starting";
  OperationClaim moved = std::move(*second);
  second.reset();
  EXPECT_EQ(flags.launches_starting.load(), 1u) << "a moved-from claim releases nothing";
  moved.release();
  EXPECT_EQ(flags.launches_starting.load(), 0u);
  EXPECT_TRUE(claim_operation(Operation::Uninstall, flags));
  EXPECT_FALSE(flags.uninstall_in_progress) << "the temporary claim above was released";
}

TEST(OperationFlags, RefusalTexts) {
  using enum Operation;
  struct Case {
    Operation claimant;
    Operation in_the_way;
    AppError error;
  };
  const std::vector<Case> cases = {
      {Download, Migration, app_error(ErrorKind::Busy, "The game is being moved")},
      {Download, Download, app_error(ErrorKind::Busy, "A download is already running")},
      {Migration, Download, app_error(ErrorKind::Busy, "A download is running")},
      {Uninstall, Download, app_error(ErrorKind::Busy, "A download is running")},
      {Migration, Migration, app_error(ErrorKind::Busy, "A migration is already running")},
      {Launch, Migration, app_error(ErrorKind::Busy, "The game is being moved")},
      {Launch, Uninstall, app_error(ErrorKind::Busy, "The game is being uninstalled")},
      {Uninstall, Launch, app_error(ErrorKind::GameRunning, "The game is running")},
      {Migration, Launch, app_error(ErrorKind::GameRunning, "The game is running")},
      {Launch, Extraction, app_error(ErrorKind::Busy, "The game is being updated")},
      {Extraction, Launch, app_error(ErrorKind::GameRunning, "The game is running")},
      {Launch, LauncherUpdate, app_error(ErrorKind::Busy, "The launcher is being updated")},
      {Download, LauncherUpdate, app_error(ErrorKind::Busy, "The launcher is being updated")},
      {Uninstall, LauncherUpdate, app_error(ErrorKind::Busy, "The launcher is being updated")},
      {LauncherUpdate, LauncherUpdate, app_error(ErrorKind::Busy, "An update is already being installed")},
      {LauncherUpdate, Uninstall, app_error(ErrorKind::Busy, "The game is being uninstalled")},
      {LauncherUpdate, Launch, app_error(ErrorKind::Busy, "The game is being started")},
      {LauncherUpdate, Download, app_error(ErrorKind::Busy, "A download is running")},
  };
  for (const auto& c : cases) EXPECT_EQ(operation_refusal(c.claimant, c.in_the_way), c.error) << c.error.message;
}

}  // namespace
}  // namespace ql
