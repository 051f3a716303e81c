// A desktop program gets no global keyboard hook here: the hook never installs.
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/keyboard_hook.hpp"

namespace ql::platform {
namespace {

class UnavailableHook final : public KeyboardHook {
 public:
  std::uint32_t current_thread_id() override { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }
  void prepare_queue() override {}
  bool install(KeyCallback) override { return false; }
  void run_message_loop() override {}
  void uninstall() override {}
  bool post_quit(std::uint32_t) override { return false; }
};

}  // namespace

std::shared_ptr<KeyboardHook> make_keyboard_hook() { return std::make_shared<UnavailableHook>(); }

}  // namespace ql::platform
