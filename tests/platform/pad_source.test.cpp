// The event-device pad reader over stand-in descriptors: a device that hangs up, reports an error or
// fails its read is dropped, and the healthy ones keep delivering.
#include "platform/linux/event_device_pads.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::platform {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void press(const UniqueFd& fd, unsigned code) {
  input_event event{};
  event.type = EV_KEY;
  event.code = static_cast<std::uint16_t>(code);
  event.value = 1;
  ASSERT_EQ(::write(fd.get(), &event, sizeof event), static_cast<ssize_t>(sizeof event));
}

std::vector<std::string> names(PadConnection& connection) {
  std::vector<std::string> out;
  for (const auto& pad : connection.pads()) out.push_back(pad.name);
  return out;
}

struct GoneCase {
  const char* name;
  std::function<UniqueFd(const std::filesystem::path& dir)> faulty;  // stands in for the faulty device
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class DroppedDevice : public ::testing::TestWithParam<GoneCase> {};

TEST_P(DroppedDevice, IsDroppedAndTheWaitsKeepTheirPace) {
  test::TempDir dir;
  Pipe live = make_pipe();
  std::vector<OpenEventDevice> devices;
  devices.push_back({std::move(live.read), "Live pad"});
  devices.push_back({GetParam().faulty(dir.path()), "Gone pad"});
  auto connection = connect_event_devices(std::move(devices));

  // The faulty device is ready at once; the call that meets it drops it.
  (void)connection->next_event(10s);
  EXPECT_EQ(names(*connection), std::vector<std::string>{"Live pad"});
  // Nothing is ready any more: the wait ends with nothing instead of answering at once every time.
  EXPECT_FALSE(connection->next_event(1ms).has_value());

  press(live.write, BTN_SOUTH);
  const auto event = connection->next_event(10s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->kind, PadEvent::Kind::Pressed);
  EXPECT_EQ(event->button, PadButton::South);
  EXPECT_EQ(names(*connection), std::vector<std::string>{"Live pad"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DroppedDevice,
    ::testing::Values(GoneCase{"hang_up",
                               [](const std::filesystem::path&) {
                                 Pipe pipe = make_pipe();
                                 return std::move(pipe.read);  // the writer is closed: hang-up on every poll
                               }},
                      GoneCase{"hang_up_after_a_last_event",
                               [](const std::filesystem::path&) {
                                 Pipe pipe = make_pipe();
                                 press(pipe.write, BTN_EAST);
                                 return std::move(pipe.read);
                               }},
                      GoneCase{"error",
                               [](const std::filesystem::path&) {
                                 Pipe pipe = make_pipe();
                                 return std::move(pipe.write);  // its reader is closed: an error on every poll
                               }},
                      GoneCase{"read_fails",
                               [](const std::filesystem::path& dir) {
                                 // Always ready, and every read fails (EISDIR).
                                 return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                               }}),
    ql::test::case_name);

TEST(EventDevicePads, AQuietDeviceStaysAndWaits) {
  Pipe pipe = make_pipe();
  std::vector<OpenEventDevice> devices;
  devices.push_back({std::move(pipe.read), "Quiet pad"});
  auto connection = connect_event_devices(std::move(devices));
  EXPECT_FALSE(connection->next_event(1ms).has_value());
  EXPECT_EQ(names(*connection), std::vector<std::string>{"Quiet pad"});
}

}  // namespace
}  // namespace ql::platform
