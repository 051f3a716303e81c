/*
 * Turns the kernel's input event devices into gamepad button events. EventDevicePads::open scans a
 * folder for "event*" nodes in name order and keeps those whose key bitmap has BTN_GAMEPAD, while
 * connect_event_devices wraps descriptors already open. EventDeviceConnection polls every device
 * it holds and drains each readable one into a queue of presses and releases, turning hat axes
 * into d-pad buttons. It hands that queue out one event per call before it polls again. Devices
 * that hang up or fail are dropped for the rest of the connection's life.
 */
#include "platform/linux/event_device_pads.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "lib/fd.hpp"

namespace ql::platform {
namespace {

// Bytes for a bitmap with one bit per key code from 0 through KEY_MAX.
constexpr std::size_t kKeyBytes = KEY_MAX / 8 + 1;

// Bit `code % 8` of byte `code / 8`, the layout EVIOCGBIT fills: code 305 is bit 1 of byte 38.
bool has_bit(const std::array<unsigned char, kKeyBytes>& bits, unsigned code) {
  return (bits[code / 8] >> (code % 8)) & 1U;
}

// Any code not listed, a keyboard key for one, becomes Other.
PadButton button_of(unsigned code) {
  switch (code) {
    case BTN_SOUTH:
      return PadButton::South;
    case BTN_EAST:
      return PadButton::East;
    case BTN_NORTH:
      return PadButton::North;
    case BTN_WEST:
      return PadButton::West;
    case BTN_TL:
      return PadButton::LeftShoulder;
    case BTN_TR:
      return PadButton::RightShoulder;
    case BTN_TL2:
      return PadButton::LeftTrigger;
    case BTN_TR2:
      return PadButton::RightTrigger;
    case BTN_SELECT:
      return PadButton::Select;
    case BTN_START:
      return PadButton::Start;
    case BTN_THUMBL:
      return PadButton::LeftStick;
    case BTN_THUMBR:
      return PadButton::RightStick;
    case BTN_DPAD_UP:
      return PadButton::DpadUp;
    case BTN_DPAD_DOWN:
      return PadButton::DpadDown;
    case BTN_DPAD_LEFT:
      return PadButton::DpadLeft;
    case BTN_DPAD_RIGHT:
      return PadButton::DpadRight;
    default:
      return PadButton::Other;
  }
}

// One open pad: its descriptor, display name and the last direction seen on each hat axis.
struct Device {
  UniqueFd fd;
  std::string name;
  // Many pads report the d-pad as a hat axis (-1, 0, 1) rather than buttons.
  int hat_x = 0;
  int hat_y = 0;
};

// The device when it has gamepad buttons; nothing for anything else (a keyboard, a file, no access).
std::optional<Device> open_pad(const std::filesystem::path& path) {
  // Non-blocking, so drain can read until the kernel has nothing more instead of stalling.
  auto fd = open_fd(path, {Access::Read, OpenFlag::NonBlocking});
  if (!fd) return std::nullopt;
  std::array<unsigned char, kKeyBytes> keys{};
  // A file that cannot report a key bitmap is no pad.
  if (::ioctl(fd->get(), EVIOCGBIT(EV_KEY, keys.size()), keys.data()) < 0) return std::nullopt;
  if (!has_bit(keys, BTN_GAMEPAD)) return std::nullopt;
  char name[256] = {};
  // One byte of the buffer is never written, so the name stays terminated; a failed query leaves
  // it empty and the file name, such as "event5", is used.
  if (::ioctl(fd->get(), EVIOCGNAME(sizeof name - 1), name) < 0) name[0] = '\0';
  Device device;
  device.fd = std::move(*fd);
  device.name = name[0] ? name : path.filename().string();
  return device;
}

// Queued events are handed out first; next_event waits on the devices only when the queue is
// empty.
class EventDeviceConnection final : public PadConnection {
 public:
  explicit EventDeviceConnection(std::vector<Device> devices) : devices_(std::move(devices)) {}

  std::optional<PadEvent> next_event(std::chrono::milliseconds timeout) override {
    if (!pending_.empty()) return take_pending();
    if (devices_.empty()) {
      // Nothing to wait on: the wait still lasts, so callers keep their pace.
      ::poll(nullptr, 0, static_cast<int>(timeout.count()));
      return std::nullopt;
    }
    std::vector<pollfd> fds;
    fds.reserve(devices_.size());
    for (const auto& device : devices_) fds.push_back({device.fd.get(), POLLIN, 0});
    // 0 on timeout and negative on failure, an interrupted wait included; either way there is no
    // event.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    if (ready <= 0) return std::nullopt;
    // An unplugged pad reports a hang-up (or an error) on every poll from then on: kept, it would
    // turn every wait into a busy loop. It is dropped; a library opened later finds it when it is back.
    std::vector<bool> gone(fds.size(), false);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A failed read marks the device gone, and a hang-up marks it gone even when data was read
      // just before.
      if (fds[i].revents & POLLIN) gone[i] = !drain(devices_[i]);
      if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) gone[i] = true;
    }
    // Erased back to front so the indexes still to check keep pointing at the right devices.
    for (std::size_t i = fds.size(); i-- > 0;)
      if (gone[i]) devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
    if (pending_.empty()) return PadEvent{};  // something arrived that is no button event
    return take_pending();
  }

  // Every device still held counts as connected; dropped ones no longer appear.
  std::vector<PadInfo> pads() override {
    std::vector<PadInfo> out;
    out.reserve(devices_.size());
    for (const auto& device : devices_) out.push_back({device.name, true});
    return out;
  }

 private:
  // Oldest event first.
  PadEvent take_pending() {
    PadEvent event = pending_.front();
    pending_.erase(pending_.begin());
    return event;
  }

  // Leaving a direction releases its button and entering one presses it: going from -1 to 1 queues
  // Released for `negative`, then Pressed for `positive`.
  void hat(int& state, int value, PadButton negative, PadButton positive) {
    const auto button = [&](int v) { return v < 0 ? negative : positive; };
    if (state != 0) pending_.push_back({PadEvent::Kind::Released, button(state)});
    if (value != 0) pending_.push_back({PadEvent::Kind::Pressed, button(value)});
    state = value;
  }

  // Reads what is there; false when the device is gone (end of file, or a read that fails for any
  // reason but "nothing more yet").
  bool drain(Device& device) {
    input_event events[32];
    for (;;) {
      // Up to 32 events per read, looping until EAGAIN so a whole burst is queued at once.
      const ssize_t n = ::read(device.fd.get(), events, sizeof events);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(input_event); ++i) {
        const auto& e = events[i];
        // Value 2, the kernel's autorepeat, is left out, so a held button gives one press and one
        // release.
        if (e.type == EV_KEY && (e.value == 0 || e.value == 1)) {
          pending_.push_back({e.value ? PadEvent::Kind::Pressed : PadEvent::Kind::Released, button_of(e.code)});
        } else if (e.type == EV_ABS && e.code == ABS_HAT0X) {
          // Any negative reading counts as -1 and any positive one as 1, so wider hat ranges map
          // the same way.
          hat(device.hat_x, e.value < 0 ? -1 : (e.value > 0 ? 1 : 0), PadButton::DpadLeft, PadButton::DpadRight);
        } else if (e.type == EV_ABS && e.code == ABS_HAT0Y) {
          hat(device.hat_y, e.value < 0 ? -1 : (e.value > 0 ? 1 : 0), PadButton::DpadUp, PadButton::DpadDown);
        }
      }
    }
  }

  // Pads still held, in the order they were opened.
  std::vector<Device> devices_;
  // Events read but not yet returned; one drain can queue many.
  std::vector<PadEvent> pending_;
};

class EventDevicePads final : public PadSource {
 public:
  // Each open() rescans the folder, so pads plugged in since the last one are found.
  explicit EventDevicePads(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::unique_ptr<PadConnection> open() override {
    std::vector<Device> devices;
    std::error_code error;
    std::vector<std::filesystem::path> paths;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename().string().starts_with("event")) paths.push_back(it->path());
    }
    // Path order keeps the pads in a stable sequence, though it puts event10 before event2.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      if (auto device = open_pad(path)) devices.push_back(std::move(*device));
    }
    return std::make_unique<EventDeviceConnection>(std::move(devices));
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

// Wraps descriptors opened elsewhere without open_pad's gamepad check, each keeping the name it
// came with.
std::unique_ptr<PadConnection> connect_event_devices(std::vector<OpenEventDevice> opened) {
  std::vector<Device> devices;
  for (auto& one : opened) {
    Device device;
    device.fd = std::move(one.fd);
    device.name = std::move(one.name);
    devices.push_back(std::move(device));
  }
  return std::make_unique<EventDeviceConnection>(std::move(devices));
}

std::shared_ptr<PadSource> make_event_device_pads(std::filesystem::path folder) {
  return std::make_shared<EventDevicePads>(std::move(folder));
}

// The system's device folder.
std::shared_ptr<PadSource> make_pad_source() { return make_event_device_pads("/dev/input"); }

}  // namespace ql::platform
