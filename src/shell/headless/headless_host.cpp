#include "shell/headless/headless_host.hpp"

#include <cstdio>
#include <thread>

#include "lib/path_text.hpp"
#include "shell/router.hpp"

namespace ql::shell {
namespace {

class ThreadPerTaskRuntime final : public TaskRuntime {
 public:
  void spawn(std::function<void()> task) override { start(std::move(task)); }
  void spawn_blocking(std::function<void()> work) override { start(std::move(work)); }

 private:
  static void start(std::function<void()> work) {
    std::thread([work = std::move(work)] {
      try {
        work();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "task failed: %s\n", error.what());
      } catch (...) {
        std::fprintf(stderr, "task failed\n");
      }
    }).detach();
  }
};

template <class T>
void keep_newest(std::deque<T>& record, T entry, std::optional<std::size_t> limit) {
  if (limit && *limit == 0) return;
  record.push_back(std::move(entry));
  while (limit && record.size() > *limit) record.pop_front();
}

// The host's settings as the base serves them: an empty environment and a thread per task where none was given.
RunSettings filled(RunSettings settings) {
  if (!settings.env) settings.env = std::make_shared<MapEnv>();
  if (!settings.runtime) settings.runtime = make_thread_per_task_runtime();
  return settings;
}

}  // namespace

std::shared_ptr<TaskRuntime> make_thread_per_task_runtime() { return std::make_shared<ThreadPerTaskRuntime>(); }

// The reference is only kept here; the member it names is built before the host is used.
HeadlessHost::HeadlessHost(HeadlessOptions options) : HeadlessHost(std::move(options), own_loop_) {}

HeadlessHost::HeadlessHost(HeadlessOptions options, EventLoop& loop)
    : HostBase(filled(std::move(options.settings))), options_(std::move(options)), loop_(loop) {
  if (options_.window) window_ = std::make_unique<VirtualWindow>(*options_.window);
}

ShellWindow* HeadlessHost::window(std::string_view label) {
  if (window_ && window_->label() == label) return window_.get();
  return nullptr;
}

VirtualWindow* HeadlessHost::main_window() { return window_.get(); }

void HeadlessHost::emit(const std::string& event, PageValue payload) {
  std::function<void(const PageValue&)> sink;
  PageValue frame;
  {
    std::lock_guard lock(mutex_);
    keep_newest(events_, RecordedEvent{event, payload}, options_.record_limit);
    if (!listeners_.has_listener(event)) return;
    frame = event_frame(event, std::move(payload));
    keep_newest(frames_, frame, options_.record_limit);
    sink = sink_;
  }
  if (sink) run_on_event_loop([sink, frame] { sink(frame); });
}

void HeadlessHost::run_on_event_loop(std::function<void()> work) { loop_.post(std::move(work)); }

void HeadlessHost::open_dialog(const OpenDialogOptions& options,
                               std::function<void(std::optional<std::string>)> answer) {
  std::optional<std::string> path;
  {
    std::lock_guard lock(mutex_);
    open_dialogs_.push_back(options);
    if (!open_answers_.empty()) {
      path = std::move(open_answers_.front());
      open_answers_.pop_front();
    }
  }
  // A real dialog answers after the call has returned; so does this one.
  run_on_event_loop([answer = std::move(answer), path = std::move(path)]() mutable { answer(std::move(path)); });
}

void HeadlessHost::message_dialog(const MessageDialogOptions& options, std::function<void(bool)> answer) {
  bool accepted = false;
  {
    std::lock_guard lock(mutex_);
    message_dialogs_.push_back(options);
    if (!message_answers_.empty()) {
      accepted = message_answers_.front();
      message_answers_.pop_front();
    }
  }
  run_on_event_loop([answer = std::move(answer), accepted] { answer(accepted); });
}

ShellResult HeadlessHost::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (opener_error_) return std::unexpected(*opener_error_);
  opened_.push_back(url);
  if (options_.log_opened) std::fprintf(stderr, "[bridge] opened %s\n", url.c_str());
  return {};
}

ShellResult HeadlessHost::open_path(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  if (opener_error_) return std::unexpected(*opener_error_);
  opened_paths_.push_back(folder);
  if (options_.log_opened) std::fprintf(stderr, "[bridge] opened %s\n", path_to_utf8(folder).c_str());
  return {};
}

std::vector<std::filesystem::path> HeadlessHost::opened_paths() const {
  std::lock_guard lock(mutex_);
  return opened_paths_;
}

ListenerRegistry& HeadlessHost::listeners() { return listeners_; }

void HeadlessHost::set_event_sink(std::function<void(const PageValue&)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void HeadlessHost::script_open_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(path));
}

void HeadlessHost::script_message_answer(bool accepted) {
  std::lock_guard lock(mutex_);
  message_answers_.push_back(accepted);
}

void HeadlessHost::fail_opener(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  opener_error_ = std::move(error);
}

std::vector<RecordedEvent> HeadlessHost::events() const {
  std::lock_guard lock(mutex_);
  return std::vector<RecordedEvent>(events_.begin(), events_.end());
}

std::vector<PageValue> HeadlessHost::delivered_frames() const {
  std::lock_guard lock(mutex_);
  return std::vector<PageValue>(frames_.begin(), frames_.end());
}

std::vector<std::string> HeadlessHost::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<OpenDialogOptions> HeadlessHost::open_dialogs() const {
  std::lock_guard lock(mutex_);
  return open_dialogs_;
}

std::vector<MessageDialogOptions> HeadlessHost::message_dialogs() const {
  std::lock_guard lock(mutex_);
  return message_dialogs_;
}

}  // namespace ql::shell
