/*
 * Implements the controls fakes. A test thread hands a key event to the hooked thread's queue with
 * send() and blocks until that thread's message loop writes the callback's verdict into a shared
 * slot; post_quit ends the loop. The pad source keeps a clock of its own that only advance() and
 * empty waits move. Every change is announced on the fake's one condition variable, so the wait
 * helpers wake and check their condition again. A pad Connection reads through a reference to its
 * ScriptedPads, so the owner must outlive every connection it opened.
 */
#include "tests/support/controls_fakes.hpp"

namespace ql::test {

using namespace std::chrono_literals;

// Each std::thread gets a small id on its first call, counting up from 100; later calls from the
// same thread return the id already given.
std::uint32_t ScriptedHook::current_thread_id() {
  std::lock_guard lock(mutex_);
  auto [it, added] = ids_.try_emplace(std::this_thread::get_id(), next_id_);
  if (added) ++next_id_;
  return it->second;
}

void ScriptedHook::prepare_queue() {
  // The id is taken before this function locks: current_thread_id locks the same non-recursive
  // mutex itself.
  const auto id = current_thread_id();
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing queue, and any messages in it, untouched.
  queues_.try_emplace(id);
}

bool ScriptedHook::install(platform::KeyCallback on_key) {
  const auto id = current_thread_id();
  std::unique_lock lock(mutex_);
  // Waits at most 10 s while held; after that it goes on as if released. A failing install leaves
  // hooked_ and both counters unchanged.
  changed_.wait_for(lock, 10s, [&] { return !hold_; });
  if (fail_) return false;
  hooked_ = id;
  callback_ = std::move(on_key);
  ++installed_;
  ++installs_;
  changed_.notify_all();
  return true;
}

void ScriptedHook::run_message_loop() {
  const auto id = current_thread_id();
  std::unique_lock lock(mutex_);
  ++loops_;
  // Each turn takes one message in arrival order, so a quit posted behind pending key events ends
  // the loop only after they are handled.
  for (;;) {
    auto& queue = queues_[id];
    changed_.wait(lock, [&] { return !queue.messages.empty(); });
    Message message = std::move(queue.messages.front());
    queue.messages.pop_front();
    if (message.quit) return;
    // The callback is copied under the lock and run without it, so the callback can call back into
    // this fake, and an uninstall during the call cannot clear it. With no callback set, every
    // event passes.
    auto callback = callback_;
    lock.unlock();
    const auto verdict = callback ? callback(message.event) : platform::HookVerdict::Pass;
    lock.lock();
    *message.verdict = verdict;
    changed_.notify_all();
  }
}

void ScriptedHook::uninstall() {
  const auto id = current_thread_id();
  std::lock_guard lock(mutex_);
  // Only the installing thread clears the hook; another thread's uninstall merely drops its own
  // queue.
  if (hooked_ == id) {
    hooked_.reset();
    callback_ = nullptr;
    --installed_;
  }
  queues_.erase(id);  // the thread is about to end, and its queue with it
  changed_.notify_all();
}

bool ScriptedHook::post_quit(std::uint32_t thread_id) {
  std::lock_guard lock(mutex_);
  auto it = queues_.find(thread_id);
  // No queue means the thread never called prepare_queue or run_message_loop, or has already
  // uninstalled.
  if (it == queues_.end()) return false;
  it->second.messages.push_back(Message{true, {}, nullptr});
  ++quits_;
  changed_.notify_all();
  return true;
}

void ScriptedHook::fail_install(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

void ScriptedHook::hold_install() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}

void ScriptedHook::release_install() {
  {
    std::lock_guard lock(mutex_);
    hold_ = false;
  }
  changed_.notify_all();
}

std::optional<platform::HookVerdict> ScriptedHook::send(const platform::KeyEvent& event, milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!hooked_) return std::nullopt;
  auto verdict = std::make_shared<std::optional<platform::HookVerdict>>();
  queues_[*hooked_].messages.push_back(Message{false, event, verdict});
  changed_.notify_all();
  // A verdict that comes after `limit` still lands in the shared slot, but the caller has already
  // received nothing.
  changed_.wait_for(lock, limit, [&] { return verdict->has_value(); });
  return *verdict;
}

bool ScriptedHook::wait_installed(milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return hooked_.has_value(); });
}

int ScriptedHook::installed() const {
  std::lock_guard lock(mutex_);
  return installed_;
}

int ScriptedHook::installs() const {
  std::lock_guard lock(mutex_);
  return installs_;
}

int ScriptedHook::loops() const {
  std::lock_guard lock(mutex_);
  return loops_;
}

int ScriptedHook::quits_posted() const {
  std::lock_guard lock(mutex_);
  return quits_;
}

void RecordingInjector::inject(const platform::InjectedKey& key) {
  {
    std::lock_guard lock(mutex_);
    keys_.push_back(key);
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  changed_.notify_all();
}

std::vector<platform::InjectedKey> RecordingInjector::keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

bool RecordingInjector::wait_for(std::size_t count, milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts every key since the last clear(), not only those injected after this call began.
  return changed_.wait_for(lock, limit, [&] { return keys_.size() >= count; });
}

void RecordingInjector::clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

class ScriptedPads::Connection final : public platform::PadConnection {
 public:
  explicit Connection(ScriptedPads& owner) : owner_(owner) {}
  std::optional<platform::PadEvent> next_event(milliseconds timeout) override { return owner_.next_event(timeout); }
  std::vector<platform::PadInfo> pads() override {
    std::lock_guard lock(owner_.mutex_);
    return owner_.pads_;
  }

 private:
  ScriptedPads& owner_;
};

std::unique_ptr<platform::PadConnection> ScriptedPads::open() {
  std::unique_lock lock(mutex_);
  // The open is counted and announced before the hold, so wait_opens also sees an open that is
  // still held.
  ++opens_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !hold_opens_; });
  // While failing, open() still waits out any hold first, then returns no connection.
  if (fail_) return nullptr;
  return std::make_unique<Connection>(*this);
}

platform::PadSource::Clock::time_point ScriptedPads::now() {
  std::lock_guard lock(mutex_);
  return Clock::time_point{} + offset_;
}

std::optional<platform::PadEvent> ScriptedPads::next_event(milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ++calls_;
  changed_.notify_all();
  // Without really_, an empty queue returns at once: for example, a 250 ms wait with nothing
  // queued moves now() on by 250 ms without sleeping.
  if (events_.empty() && really_) changed_.wait_for(lock, timeout, [&] { return !events_.empty(); });
  if (events_.empty()) {
    offset_ += timeout;
    return std::nullopt;
  }
  const auto event = events_.front();
  events_.pop_front();
  // Remembers the call count at this pop, so wait_drained can tell when the reader has come back
  // for more.
  calls_at_pop_ = calls_;
  return event;
}

void ScriptedPads::fail_open(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

void ScriptedPads::set_pads(std::vector<platform::PadInfo> pads) {
  std::lock_guard lock(mutex_);
  pads_ = std::move(pads);
}

void ScriptedPads::wait_really(bool really) {
  std::lock_guard lock(mutex_);
  really_ = really;
}

void ScriptedPads::hold_opens(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_opens_ = hold;
  }
  changed_.notify_all();
}

bool ScriptedPads::wait_opens(int count, milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return opens_ >= count; });
}

void ScriptedPads::push(platform::PadEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  changed_.notify_all();
}

bool ScriptedPads::wait_drained(milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A call after the last pop means the reader finished handling that event; before any pop, any
  // single call is enough.
  return changed_.wait_for(lock, limit, [&] { return events_.empty() && calls_ > calls_at_pop_; });
}

void ScriptedPads::advance(milliseconds by) {
  std::lock_guard lock(mutex_);
  offset_ += by;
}

int ScriptedPads::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

int ScriptedPads::waits() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace ql::test
