#pragma once
// Scripted stand-ins for the game launch's platform capabilities.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/gpu_adapters.hpp"
#include "platform/gpu_preference.hpp"
#include "platform/process_table.hpp"
#include "platform/spawner.hpp"

namespace ql::test {

// Each list() answers the next snapshot of the script; the last one repeats, or kListError once
// fail_lists() is set. Kills are recorded and fail with kKillError for the pids given to fail_kill().
class ScriptedProcessTable final : public platform::ProcessTable {
 public:
  using Snapshot = std::vector<platform::ProcessEntry>;
  static inline const std::error_code kListError = std::make_error_code(std::errc::permission_denied);
  static inline const std::error_code kKillError = std::make_error_code(std::errc::operation_not_permitted);
  explicit ScriptedProcessTable(std::vector<Snapshot> script = {{}}) : script_(std::move(script)) {}

  std::expected<std::vector<platform::ProcessEntry>, std::error_code> list() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::exchange(on_next_list_, nullptr);
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    const std::size_t at = std::min(polls_, script_.size() - 1);
    ++polls_;
    if (fail_lists_) return std::unexpected(kListError);
    return script_[at];
  }
  std::expected<void, std::error_code> kill(std::uint32_t pid, std::string_view) override {
    std::lock_guard lock(mutex_);
    kills_.push_back(pid);
    for (const auto failing : failing_kills_)
      if (failing == pid) return std::unexpected(kKillError);
    return {};
  }

  void set_script(std::vector<Snapshot> script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    polls_ = 0;
  }
  // Runs `hook` inside the next list() only, before it answers: a test holds a caller in its game check.
  void on_next_list(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_next_list_ = std::move(hook);
  }
  void fail_kill(std::uint32_t pid) { failing_kills_.push_back(pid); }
  void fail_lists(bool fail = true) {
    std::lock_guard lock(mutex_);
    fail_lists_ = fail;
  }
  std::size_t polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
  }
  std::vector<std::uint32_t> kills() const {
    std::lock_guard lock(mutex_);
    return kills_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Snapshot> script_;
  std::size_t polls_ = 0;
  bool fail_lists_ = false;
  std::function<void()> on_next_list_;
  std::vector<std::uint32_t> failing_kills_;
  std::vector<std::uint32_t> kills_;
};

// Records each request; fails with `error` when set; runs the `during` work (if any) inside the spawn.
class RecordingSpawner final : public platform::Spawner {
 public:
  std::expected<void, std::error_code> spawn(const platform::SpawnRequest& request) override {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      work = during_;  // a copy: the test may set other work while this runs
    }
    if (work) work();
    if (error) return std::unexpected(*error);
    return {};
  }
  std::vector<platform::SpawnRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void set_during(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    during_ = std::move(work);
  }

  std::optional<std::error_code> error;

 private:
  std::function<void()> during_;
  mutable std::mutex mutex_;
  std::vector<platform::SpawnRequest> requests_;
};

class FixedGpuAdapters final : public platform::GpuAdapters {
 public:
  explicit FixedGpuAdapters(std::vector<platform::GpuAdapter> adapters) : adapters_(std::move(adapters)) {}
  std::vector<platform::GpuAdapter> list() override { return adapters_; }

 private:
  std::vector<platform::GpuAdapter> adapters_;
};

}  // namespace ql::test
