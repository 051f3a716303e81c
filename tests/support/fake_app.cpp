/*
 * Builds the test application on the headless host, with no window, endpoints on the reserved
 * .invalid domain, the controls fakes and the system's TLS trust and memory gauge. The host's
 * event loop turns on a thread of its own from construction until destruction. ReplySlot keeps the
 * first answer handed to its resolver and lets a test wait for it; make_request puts a name,
 * arguments, such a resolver and an application handle into one Request.
 */
#include "tests/support/fake_app.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/memory.hpp"
#include "platform/tls_trust.hpp"
#include "tests/support/controls_fakes.hpp"

namespace ql::test {
namespace {

shell::HeadlessOptions fake_app_options(std::shared_ptr<MapEnv> env) {
  shell::HeadlessOptions options;
  options.window = std::nullopt;
  options.settings.env = std::move(env);
  options.settings.api_base_url = "https://api.test.invalid";
  options.settings.connectivity_url = "https://connectivity.test.invalid/generate_204";
  options.settings.runtime = make_task_runtime();
  // Controls session.
  options.settings.capabilities.keyboard_hook = std::make_shared<ScriptedHook>();
  options.settings.capabilities.key_injector = std::make_shared<RecordingInjector>();
  options.settings.capabilities.foreground = std::make_shared<SettableForeground>();
  options.settings.capabilities.pads = std::make_shared<ScriptedPads>();
  // The https clients trust what the system does, as in the product; a suite puts a fake in its place
  // (tests/support/online/listed_roots.hpp).
  options.settings.capabilities.tls_trust = platform::make_tls_trust();
  // The extraction's budget follows this machine, as in the product (tests/support/fixed_memory.hpp
  // stands in for it).
  options.settings.capabilities.memory = platform::make_memory_gauge();
  return options;
}

}  // namespace

FakeApp::FakeApp() : FakeApp(std::make_shared<MapEnv>()) {}

FakeApp::FakeApp(std::shared_ptr<MapEnv> env)
    : HeadlessHost(fake_app_options(env)), env_(std::move(env)), loop_thread_([this] { loop().run(); }) {}

FakeApp::~FakeApp() {
  // Nothing the fake's loop runs holds a handle of it, so the last one never goes on that thread.
  loop().stop();
  loop_thread_.join();
}

ShellWindow* FakeApp::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::expected<std::filesystem::path, std::error_code> FakeApp::app_data_dir() const {
  // The counter is atomic and mutable, so this const method can count calls from any thread.
  ++app_data_dir_calls_;
  return HeadlessHost::app_data_dir();
}

ShellResult FakeApp::open_path(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  // An error stays set until cleared with nullopt, so every call until then fails, and a failing
  // call records no path.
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
  // Only the first answer is kept; later ones are ignored. The lambda captures `this`, hence the
  // slot must outlive the resolver.
  return Resolver([this](bool ok, PageValue value) {
    {
      std::lock_guard lock(mutex_);
      if (!reply_) reply_ = PageReply{ok, std::move(value)};
    }
    changed_.notify_all();
  });
}

bool ReplySlot::answered() const {
  std::lock_guard lock(mutex_);
  return reply_.has_value();
}

std::optional<PageReply> ReplySlot::wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // After a timeout with no answer, this returns nothing.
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
