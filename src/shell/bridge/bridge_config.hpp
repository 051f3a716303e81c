#pragma once
// The test bridge's command line and its config file: what a hermetic page test needs to change.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/timings.hpp"

namespace ql::bridge {

struct DialogAnswers {
  std::vector<std::optional<std::string>> open;  // the folder picker: a path, or null for "cancelled"
  std::vector<bool> ask;                         // question dialogs: yes/ok or no/cancel
};

struct BridgeConfig {
  std::uint16_t port = 0;  // 0: any free port
  std::optional<std::string> api_base_url;
  std::optional<std::string> connectivity_url;
  Timings timings;
  DialogAnswers dialog_answers;
};

// `--listen 127.0.0.1:<port> [--config FILE]`; the config file is read here too.
std::expected<BridgeConfig, std::string> parse_command_line(const std::vector<std::string>& args);

// Applies a config document's keys ("api_base_url", "connectivity_url", "timings", "dialog_answers").
std::expected<void, std::string> apply_config(const nlohmann::json& doc, BridgeConfig& config);

// The names "timings" accepts, each a whole number of milliseconds.
std::vector<std::string_view> timing_names();

}  // namespace ql::bridge
