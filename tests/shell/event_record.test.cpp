// The headless host's record of events and delivered frames: whole by default, the newest ones within
// a limit, and bounded in the test bridge, which serves for as long as a browser drives it.
#include <gtest/gtest.h>

#include "shell/bridge/bridge_host.hpp"
#include "shell/headless/headless_host.hpp"
#include "shell/router.hpp"

namespace ql::shell {
namespace {

std::vector<std::string> names(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.name);
  return out;
}

TEST(EventRecord, KeepsTheNewestWithinItsLimit) {
  HeadlessOptions options;
  options.record_limit = 3;
  HeadlessHost host(std::move(options));
  host.listeners().listen("tick");
  for (int i = 0; i < 10; ++i) host.emit(i % 2 ? "tick" : "tock", i);
  EXPECT_EQ(names(host.events()), (std::vector<std::string>{"tick", "tock", "tick"}));
  EXPECT_EQ(host.events().back().payload, 9);
  const auto frames = host.delivered_frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames.back(), event_frame("tick", 9));
}

TEST(EventRecord, WithoutALimitKeepsEverything) {
  HeadlessHost host;
  for (int i = 0; i < 500; ++i) host.emit("tick", i);
  EXPECT_EQ(host.events().size(), 500u);
}

TEST(EventRecord, TheBridgeKeepsABoundedRecord) {
  const HeadlessOptions options = bridge::bridge_host_options({});
  ASSERT_TRUE(options.record_limit.has_value());
  HeadlessHost host(options);
  host.listeners().listen("big");
  const std::string payload(10'000, 'x');
  for (int i = 0; i < 2'000; ++i) host.emit("big", payload);
  EXPECT_EQ(host.events().size(), *options.record_limit);
  EXPECT_EQ(host.delivered_frames().size(), *options.record_limit);
  EXPECT_LT(*options.record_limit, 2'000u);
}

}  // namespace
}  // namespace ql::shell
