#pragma once
// The in-process host for C++ tests and the test bridge: a virtual window, recorded events, scripted
// dialog answers and recorded opener URLs. Its event-loop work goes to the loop it was given, or to a
// queue of its own that a test pumps or runs.
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/host_settings.hpp"
#include "shell/event_loop.hpp"
#include "shell/headless/queue_event_loop.hpp"
#include "shell/headless/virtual_window.hpp"
#include "shell/host_base.hpp"
#include "shell/host_services.hpp"

namespace ql::shell {

// The settings a headless host starts from: unreachable loopback URLs, nothing else set.
inline RunSettings headless_settings() {
  RunSettings settings;
  settings.api_base_url = "http://127.0.0.1:9";
  settings.connectivity_url = "http://127.0.0.1:9/generate_204";
  return settings;
}

struct HeadlessOptions {
  std::optional<VirtualWindowOptions> window = VirtualWindowOptions{};  // nothing: no window "main"
  // A null environment is an empty one here; a null runtime starts one thread per task.
  RunSettings settings = headless_settings();
  // The updater plugin's commands run on it; null: none.
  std::shared_ptr<updater::Updater> updater;
  // "[bridge] opened <target>" on standard error for every URL or folder it is asked to open.
  bool log_opened = false;
  // How many of the newest events and delivered frames the record keeps; nothing: all of them. A host
  // that serves for long (the bridge) keeps only a few.
  std::optional<std::size_t> record_limit;
};

struct RecordedEvent {
  std::string name;
  PageValue payload;
  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

class HeadlessHost : public HostBase, public HostServices {
 public:
  explicit HeadlessHost(HeadlessOptions options = {});
  // Event-loop work goes to `loop`, which must outlive the host.
  HeadlessHost(HeadlessOptions options, EventLoop& loop);

  // AppHandle
  ShellWindow* window(std::string_view label) override;
  void emit(const std::string& event, PageValue payload) override;
  void run_on_event_loop(std::function<void()> work) override;
  ShellResult open_path(const std::filesystem::path& folder) override;

  // HostServices
  void open_dialog(const OpenDialogOptions& options, std::function<void(std::optional<std::string>)> answer) override;
  void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> answer) override;
  ShellResult open_url(const std::string& url) override;
  ListenerRegistry& listeners() override;
  std::shared_ptr<updater::Updater> updater() override { return options_.updater; }

  // Event frames for names with a listener go here (the bridge's socket); always recorded as well.
  void set_event_sink(std::function<void(const PageValue& frame)> sink);

  // Scripted answers, used in order; with none left the dialog answers as if cancelled.
  void script_open_answer(std::optional<std::string> path);
  void script_message_answer(bool accepted);
  void fail_opener(std::optional<std::string> error);

  // The loop that event-loop work goes to.
  EventLoop& loop() { return loop_; }

  VirtualWindow* main_window();
  std::vector<RecordedEvent> events() const;        // every emit (the newest, within the record limit)
  std::vector<PageValue> delivered_frames() const;  // the frames that had a listener (likewise)
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> opened_paths() const;
  std::vector<OpenDialogOptions> open_dialogs() const;
  std::vector<MessageDialogOptions> message_dialogs() const;

 private:
  HeadlessOptions options_;
  QueueEventLoop own_loop_;
  EventLoop& loop_;
  std::unique_ptr<VirtualWindow> window_;
  ListenerRegistry listeners_;

  mutable std::mutex mutex_;
  std::function<void(const PageValue&)> sink_;
  std::deque<RecordedEvent> events_;
  std::deque<PageValue> frames_;
  std::deque<std::optional<std::string>> open_answers_;
  std::deque<bool> message_answers_;
  std::optional<std::string> opener_error_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> opened_paths_;
  std::vector<OpenDialogOptions> open_dialogs_;
  std::vector<MessageDialogOptions> message_dialogs_;
};

// A task runtime that starts one detached thread per task; for hosts that were given none.
std::shared_ptr<TaskRuntime> make_thread_per_task_runtime();

}  // namespace ql::shell
