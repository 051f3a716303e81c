#include "tests/support/fake_app.hpp"

#include <cstdlib>
#include <stdexcept>

#include "tests/support/controls_fakes.hpp"

namespace ql::test {

FakeApp::FakeApp() : runtime_(make_task_runtime()), app_data_dir_(std::unexpected(std::string("unknown path"))) {
  // Controls session.
  capabilities().keyboard_hook = std::make_shared<ScriptedHook>();
  capabilities().key_injector = std::make_shared<RecordingInjector>();
  capabilities().foreground = std::make_shared<SettableForeground>();
  capabilities().pads = std::make_shared<ScriptedPads>();
}

ShellWindow* FakeApp::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeApp::emit(const std::string& event, PageValue payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, std::move(payload)});
}

std::expected<std::filesystem::path, std::string> FakeApp::app_data_dir() const {
  std::lock_guard lock(mutex_);
  ++app_data_dir_calls_;
  return app_data_dir_;
}

int FakeApp::app_data_dir_calls() const {
  std::lock_guard lock(mutex_);
  return app_data_dir_calls_;
}

std::vector<FakeApp::Event> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

ShellResult FakeApp::open_path(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  if (open_path_error_) return std::unexpected(*open_path_error_);
  opened_paths_.push_back(folder);
  return {};
}

std::vector<std::filesystem::path> FakeApp::opened_paths() const {
  std::lock_guard lock(mutex_);
  return opened_paths_;
}

void FakeApp::set_open_path_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_path_error_ = std::move(error);
}

Resolver ReplySlot::resolver() {
  return Resolver([this](bool ok, PageValue value) {
    {
      std::lock_guard lock(mutex_);
      if (!reply_) reply_ = Reply{ok, std::move(value)};
    }
    changed_.notify_all();
  });
}

bool ReplySlot::answered() const {
  std::lock_guard lock(mutex_);
  return reply_.has_value();
}

std::optional<ReplySlot::Reply> ReplySlot::wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return reply_.has_value(); });
  return reply_;
}

Request make_request(std::string name, nlohmann::json args, ReplySlot& slot, std::shared_ptr<AppHandle> app) {
  Request request;
  request.name = std::move(name);
  request.args = std::move(args);
  request.resolver = slot.resolver();
  request.app = std::move(app);
  return request;
}

}  // namespace ql::test
