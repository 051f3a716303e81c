#pragma once
// What the plugin commands need from the host that shows the page: native dialogs that answer later,
// the system's URL handler, and the page's event subscriptions. Both window hosts, the test bridge
// and the headless host implement it; the plugin commands never know which one they run on.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.hpp"

namespace ql::shell {

namespace updater {
class Updater;
}

// Options of the file or folder picker ("plugin:dialog|open").
struct OpenDialogOptions {
  bool directory = true;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

enum class MessageKind : std::uint8_t { Info, Warning, Error };

// Which buttons a message dialog offers: "message" has one, "ask" yes/no, "confirm" ok/cancel.
enum class MessageButtons : std::uint8_t { Ok, YesNo, OkCancel };

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

// The page's listeners, by event name. The host delivers an event frame only for a name that has at
// least one listener; the page fans one frame out to its own handlers. Safe from any thread.
class ListenerRegistry {
 public:
  // A new listener of `event`; ids are unique for the life of the registry and start at 1.
  std::uint64_t listen(std::string_view event) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    listeners_[std::string(event)][id] = true;
    return id;
  }
  // Removes the listener; an unknown name or id changes nothing.
  void unlisten(std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
  }
  bool has_listener(std::string_view event) const {
    std::lock_guard lock(mutex_);
    return listeners_.find(event) != listeners_.end();
  }
  // The page went away (reload or navigation): its listeners went with it.
  void clear() {
    std::lock_guard lock(mutex_);
    listeners_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::string, std::map<std::uint64_t, bool>, std::less<>> listeners_;
};

// Implemented by every host. The dialog calls return at once; `answer` is called later, exactly once,
// on the event-loop thread. Every member is called on the event-loop thread.
class HostServices {
 public:
  virtual ~HostServices() = default;

  // The picked path, or nothing when the player cancelled.
  virtual void open_dialog(const OpenDialogOptions& options,
                           std::function<void(std::optional<std::string> path)> answer) = 0;
  // True for yes/ok, false for no/cancel or a dialog closed without a choice.
  virtual void message_dialog(const MessageDialogOptions& options, std::function<void(bool accepted)> answer) = 0;
  // Hands an already checked URL to the system's handler, never to a shell.
  virtual ShellResult open_url(const std::string& url) = 0;
  // The subscriptions of the page this host shows.
  virtual ListenerRegistry& listeners() = 0;
  // The self-updater the updater plugin's commands run on; null: none in this host.
  virtual std::shared_ptr<updater::Updater> updater() { return nullptr; }
};

}  // namespace ql::shell
