#pragma once
// An application handle for tests: the headless host with an injected environment and application-data
// folder, a real task runtime, events recorded instead of sent, event-loop work run on a loop thread of
// its own, the controls fakes, the system's TLS trust and memory gauge as its capabilities.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "lib/command.hpp"
#include "lib/env.hpp"
#include "lib/task_runtime.hpp"
#include "lib/timings.hpp"
#include "shell/headless/headless_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::test {

class FakeApp final : public shell::HeadlessHost {
 public:
  FakeApp();
  ~FakeApp() override;
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  // Windows added with add_window; there is no window "main" unless one is added.
  ShellWindow* window(std::string_view label) override;
  std::expected<std::filesystem::path, std::error_code> app_data_dir() const override;
  ShellResult open_path(const std::filesystem::path& folder) override;

  // Set-up. Not thread-safe: configure before requests run.
  MapEnv& env_vars() { return *env_; }
  Timings& timings_mut() { return settings().timings; }
  void set_app_data_dir(std::expected<std::filesystem::path, std::error_code> dir) {
    settings().app_data_dir = std::move(dir);
  }
  void add_window(std::string label, ShellWindow* window) { windows_[std::move(label)] = window; }
  void set_api_base_url(std::string url) { settings().api_base_url = std::move(url); }
  void set_connectivity_url(std::string url) { settings().connectivity_url = std::move(url); }
  void set_tls_ca_file(std::optional<std::filesystem::path> file) { settings().tls_ca_file = std::move(file); }
  void set_runtime(std::unique_ptr<TaskRuntime> runtime) { settings().runtime = std::move(runtime); }
  // How many times app_data_dir was asked for.
  int app_data_dir_calls() const { return app_data_dir_calls_.load(); }

  using Event = shell::RecordedEvent;
  // Folders handed to open_path; set_open_path_error makes the next ones fail with that text.
  std::vector<std::filesystem::path> opened_paths() const;
  void set_open_path_error(std::optional<std::string> error);

 private:
  explicit FakeApp(std::shared_ptr<MapEnv> env);

  std::shared_ptr<MapEnv> env_;
  std::map<std::string, ShellWindow*, std::less<>> windows_;
  mutable std::atomic<int> app_data_dir_calls_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> opened_paths_;
  std::optional<std::string> open_path_error_;
  std::thread loop_thread_;  // last: it turns the loop once the rest is built
};

// A command's answer as the page sees it: "value" when ok, else "error".
struct PageReply {
  bool ok = false;
  PageValue value;
};

// Catches the answer of one request, from whichever thread gives it.
class ReplySlot {
 public:
  // A resolver that answers into this slot. The slot must outlive the resolver.
  Resolver resolver();
  bool answered() const;
  // The answer, waiting at most `limit` (a generous bound that only proves nothing hangs).
  std::optional<PageReply> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<PageReply> reply_;
};

// A request for `name` with `args`, answered into `slot`, carrying `app`.
Request make_request(std::string name, nlohmann::json args, ReplySlot& slot, std::shared_ptr<AppHandle> app);

}  // namespace ql::test
