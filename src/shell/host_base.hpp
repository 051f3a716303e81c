#pragma once
// What every host serves from its run settings: the data folder, the task run time, the environment,
// the timings, the content API and connectivity URLs, the https clients' CA file and the platform's
// capabilities.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "lib/app_handle.hpp"
#include "lib/host_settings.hpp"

namespace ql::shell {

class HostBase : public AppHandle {
 public:
  explicit HostBase(RunSettings settings) : settings_(std::move(settings)) { capabilities() = settings_.capabilities; }

  std::expected<std::filesystem::path, std::error_code> app_data_dir() const override { return settings_.app_data_dir; }
  TaskRuntime& runtime() override { return *settings_.runtime; }
  const EnvSource& env() const override { return settings_.env ? *settings_.env : process_env(); }
  const Timings& timings() const override { return settings_.timings; }
  const std::string& api_base_url() const override { return settings_.api_base_url; }
  const std::string& connectivity_url() const override { return settings_.connectivity_url; }
  const std::optional<std::filesystem::path>& tls_ca_file() const override { return settings_.tls_ca_file; }

 protected:
  // For hosts and test fixtures built on this base: set-up only, before requests run (not thread-safe).
  RunSettings& settings() { return settings_; }
  const RunSettings& settings() const { return settings_; }

 private:
  RunSettings settings_;
};

}  // namespace ql::shell
