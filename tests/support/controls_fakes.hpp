#pragma once
// Scripted stand-ins for the controls session's platform: a hook whose thread runs a real message
// loop over an in-process queue, a recording injector, a settable foreground and scripted pads with
// their own clock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/foreground.hpp"
#include "platform/key_injector.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/pad_source.hpp"

namespace ql::test {

using std::chrono::milliseconds;

class ScriptedHook final : public platform::KeyboardHook {
 public:
  std::uint32_t current_thread_id() override;
  void prepare_queue() override;
  bool install(platform::KeyCallback on_key) override;
  void run_message_loop() override;
  void uninstall() override;
  bool post_quit(std::uint32_t thread_id) override;

  // Set-up.
  void fail_install(bool fail);
  // While held, install() waits for release_install() (at most 10 s).
  void hold_install();
  void release_install();

  // Delivers a key event to the hooked thread's loop, as the system would, and waits for the verdict;
  // nothing when no hook is installed or no verdict came within `limit`.
  std::optional<platform::HookVerdict> send(const platform::KeyEvent& event,
                                            milliseconds limit = std::chrono::seconds(10));
  bool wait_installed(milliseconds limit = std::chrono::seconds(10));
  int installed() const;  // hooks in place now
  int installs() const;   // successful installs so far
  int loops() const;      // message loops run so far
  int quits_posted() const;

 private:
  struct Message {
    bool quit = false;
    platform::KeyEvent event;
    std::shared_ptr<std::optional<platform::HookVerdict>> verdict;
  };
  struct Queue {
    std::deque<Message> messages;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::thread::id, std::uint32_t> ids_;
  std::uint32_t next_id_ = 100;
  std::map<std::uint32_t, Queue> queues_;
  std::optional<std::uint32_t> hooked_;  // the thread whose hook is in place
  platform::KeyCallback callback_;
  bool fail_ = false;
  bool hold_ = false;
  int installed_ = 0;
  int installs_ = 0;
  int loops_ = 0;
  int quits_ = 0;
};

class RecordingInjector final : public platform::KeyInjector {
 public:
  void inject(const platform::InjectedKey& key) override;
  std::vector<platform::InjectedKey> keys() const;
  // Waits until at least `count` keys were injected.
  bool wait_for(std::size_t count, milliseconds limit = std::chrono::seconds(10)) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<platform::InjectedKey> keys_;
};

class SettableForeground final : public platform::Foreground {
 public:
  std::uint32_t process_id() override { return owner_.load(); }
  void set(std::uint32_t pid) { owner_.store(pid); }

 private:
  std::atomic<std::uint32_t> owner_{0};
};

class ScriptedPads final : public platform::PadSource {
 public:
  std::unique_ptr<platform::PadConnection> open() override;
  Clock::time_point now() override;

  // Set-up.
  void fail_open(bool fail);
  void set_pads(std::vector<platform::PadInfo> pads);
  // A wait without an event really waits (for worker threads) instead of only moving the clock on.
  void wait_really(bool really);
  // While held, every open() waits until the hold is lifted.
  void hold_opens(bool hold);
  // Waits until open() was called `count` times.
  bool wait_opens(int count, milliseconds limit = std::chrono::seconds(10));

  void push(platform::PadEvent event);
  // Waits until every pushed event was taken and handled (the reader came back for the next one).
  bool wait_drained(milliseconds limit = std::chrono::seconds(10));
  void advance(milliseconds by);
  int opens() const;
  int waits() const;  // next_event calls

 private:
  class Connection;
  std::optional<platform::PadEvent> next_event(milliseconds timeout);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<platform::PadEvent> events_;
  std::vector<platform::PadInfo> pads_;
  Clock::duration offset_{};
  bool fail_ = false;
  bool really_ = false;
  bool hold_opens_ = false;
  int opens_ = 0;
  int calls_ = 0;
  int calls_at_pop_ = 0;
};

}  // namespace ql::test
