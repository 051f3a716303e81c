#pragma once
// An application handle for tests: an injected environment and application-data folder, a real task
// runtime, events recorded instead of sent, and event-loop work run at once on the calling thread.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "lib/command.hpp"
#include "lib/env.hpp"
#include "lib/task_runtime.hpp"
#include "lib/timings.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::test {

class FakeApp final : public AppHandle {
 public:
  FakeApp();

  ShellWindow* window(std::string_view label) override;
  void emit(const std::string& event, PageValue payload) override;
  void run_on_event_loop(std::function<void()> work) override { work(); }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  TaskRuntime& runtime() override { return *runtime_; }
  const EnvSource& env() const override { return env_; }
  const Timings& timings() const override { return timings_; }
  const std::string& api_base_url() const override { return api_base_url_; }
  const std::string& connectivity_url() const override { return connectivity_url_; }
  ShellResult open_path(const std::filesystem::path& folder) override;

  // Set-up. Not thread-safe: configure before requests run.
  MapEnv& env_vars() { return env_; }
  Timings& timings_mut() { return timings_; }
  void set_app_data_dir(std::expected<std::filesystem::path, std::string> dir) { app_data_dir_ = std::move(dir); }
  void add_window(std::string label, ShellWindow* window) { windows_[std::move(label)] = window; }
  void set_api_base_url(std::string url) { api_base_url_ = std::move(url); }
  void set_connectivity_url(std::string url) { connectivity_url_ = std::move(url); }
  void set_runtime(std::unique_ptr<TaskRuntime> runtime) { runtime_ = std::move(runtime); }
  // How many times app_data_dir was asked for.
  int app_data_dir_calls() const;

  struct Event {
    std::string name;
    PageValue payload;
  };
  std::vector<Event> events() const;
  // Folders handed to open_path; set_open_path_error makes the next ones fail with that text.
  std::vector<std::filesystem::path> opened_paths() const;
  void set_open_path_error(std::optional<std::string> error);

 private:
  MapEnv env_;
  Timings timings_;
  std::unique_ptr<TaskRuntime> runtime_;
  std::expected<std::filesystem::path, std::string> app_data_dir_;
  std::map<std::string, ShellWindow*, std::less<>> windows_;
  std::string api_base_url_ = "https://api.test.invalid";
  std::string connectivity_url_ = "https://connectivity.test.invalid/generate_204";
  mutable std::mutex mutex_;
  mutable int app_data_dir_calls_ = 0;
  std::vector<Event> events_;
  std::vector<std::filesystem::path> opened_paths_;
  std::optional<std::string> open_path_error_;
};

// Catches the answer of one request, from whichever thread gives it.
class ReplySlot {
 public:
  struct Reply {
    bool ok = false;
    PageValue value;
  };

  // A resolver that answers into this slot. The slot must outlive the resolver.
  Resolver resolver();
  bool answered() const;
  // The answer, waiting at most `limit` (a generous bound that only proves nothing hangs).
  std::optional<Reply> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Reply> reply_;
};

// A request for `name` with `args`, answered into `slot`, carrying `app`.
Request make_request(std::string name, nlohmann::json args, ReplySlot& slot, std::shared_ptr<AppHandle> app);

}  // namespace ql::test
