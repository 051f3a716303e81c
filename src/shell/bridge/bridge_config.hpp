#pragma once
// The test bridge's command line and its config file: what a hermetic page test needs to change.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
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
  // A CA file that every https client (content, download, live status, updater) trusts in place of
  // the system's certificates.
  std::optional<std::string> tls_ca_file;
  // The self-updater: its manifest, its public key (base64 of the minisign file), and the file an
  // update replaces instead of the bridge.
  std::optional<std::string> updater_endpoint;
  std::optional<std::string> updater_pubkey;
  std::optional<std::string> updater_install_target;
  // Where updates are installers (Windows): the program that opens the package in place of the system's
  // installer, with the same arguments.
  std::optional<std::string> updater_installer;
  // The names of the connected pads the bridge lists in place of the machine's own.
  std::optional<std::vector<std::string>> pads;
  // Ends the bridge when its standard input reaches its end: how a caller stops it where no signal
  // reaches the program (a Windows build under Wine).
  bool stop_when_stdin_closes = false;
};

// `--listen 127.0.0.1:<port> [--config FILE] [--stop-when-stdin-closes]` (UTF-8); the config file is
// read here too.
std::expected<BridgeConfig, std::string> parse_command_line(const std::vector<std::string>& args);

// Applies a config document's keys ("api_base_url", "connectivity_url", "timings", "dialog_answers",
// "updater_endpoint", "updater_pubkey", "tls_ca_file", "updater_install_target", "updater_installer", "pads").
std::expected<void, std::string> apply_config(const nlohmann::json& doc, BridgeConfig& config);

}  // namespace ql::bridge
