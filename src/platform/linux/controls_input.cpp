// The keyboard side of the controls session on Linux: a desktop program gets no global keyboard hook
// here, so the hook never installs, nobody owns the foreground and injection does nothing.
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/foreground.hpp"
#include "platform/key_injector.hpp"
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

class NoInjector final : public KeyInjector {
 public:
  void inject(const InjectedKey&) override {}
};

class NoForeground final : public Foreground {
 public:
  std::uint32_t process_id() override { return 0; }
};

}  // namespace

std::shared_ptr<KeyboardHook> make_keyboard_hook() { return std::make_shared<UnavailableHook>(); }
std::shared_ptr<KeyInjector> make_key_injector() { return std::make_shared<NoInjector>(); }
std::shared_ptr<Foreground> make_foreground() { return std::make_shared<NoForeground>(); }

}  // namespace ql::platform
