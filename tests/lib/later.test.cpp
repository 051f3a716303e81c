#include "lib/later.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace ql {
namespace {

// However the settling and the continuation meet, the continuation gets the value once.
TEST(Later, TheContinuationGetsTheValueWhicheverComesFirst) {
  struct Case {
    const char* name;
    bool settle_first;
    bool from_another_thread;
  };
  const Case cases[] = {
      {"settled, then continued", true, false},
      {"continued, then settled", false, false},
      {"continued, then settled on another thread", false, true},
  };
  for (const auto& c : cases) {
    auto [later, settle] = Later<std::string>::make();
    int calls = 0;
    std::string got;
    const auto continue_with = [&] {
      std::move(later).then([&](Result<std::string> value) {
        ++calls;
        got = value.value_or("error");
      });
    };
    if (c.settle_first) {
      settle(std::string("a"));
      continue_with();
    } else {
      continue_with();
      if (c.from_another_thread) {
        std::thread([&settle] { settle(std::string("a")); }).join();
      } else {
        settle(std::string("a"));
      }
    }
    settle(std::string("b"));  // a second settling changes nothing
    EXPECT_EQ(calls, 1) << c.name;
    EXPECT_EQ(got, "a") << c.name;
  }
}

TEST(Later, ADroppedSettleAnswersAnErrorInsteadOfHanging) {
  auto [later, settle] = Later<int>::make();
  auto waiter =
      std::async(std::launch::async, [later = std::move(later)]() mutable { return std::move(later).wait(); });
  { auto dropped = std::move(settle); }
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto result = waiter.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Io);
}

TEST(Later, MapChainsValuesErrorsAndThrows) {
  const auto doubled = [](Result<int> v) -> Result<int> {
    if (!v) return std::unexpected(v.error());
    if (*v < 0) throw std::runtime_error("negative");
    return *v * 2;
  };
  EXPECT_EQ(Later<int>::ready(21).map(doubled).wait(), Result<int>(42));

  const auto failed = Later<int>::ready(std::unexpected(app_error(ErrorKind::Server, "down"))).map(doubled).wait();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "down");

  const auto thrown = Later<int>::ready(-1).map(doubled).wait();
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, ErrorKind::Io);
  EXPECT_NE(thrown.error().message.find("negative"), std::string::npos) << thrown.error().message;
}

}  // namespace
}  // namespace ql
