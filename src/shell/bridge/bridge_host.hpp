#pragma once
// The test bridge: the launcher's page, dispatcher and permission list served to a browser over
// loopback HTTP and one WebSocket, on an Asio event loop. Test builds only.
#include <cstdio>
#include <expected>
#include <string>

#include "lib/host_settings.hpp"
#include "shell/bridge/bridge_config.hpp"
#include "shell/context.hpp"
#include "shell/headless/headless_host.hpp"

namespace ql::bridge {

class BridgeHost final : public shell::ApplicationHost {
 public:
  // `settings` gives the folders, environment, run time, URLs and capabilities; the config's URLs,
  // timings and pads replace theirs, and the bridge adds its virtual screen and its event loop.
  // `announce` receives the one "bridge listening on ..." line.
  BridgeHost(BridgeConfig config, RunSettings settings, std::FILE* announce)
      : config_(std::move(config)), settings_(std::move(settings)), announce_(announce) {}

  // Serves until SIGINT or SIGTERM, or the end of standard input where the config asks for it.
  std::expected<void, std::string> run(shell::ApplicationContext context, shell::AppBuilder builder) override;

 private:
  BridgeConfig config_;
  RunSettings settings_;
  std::FILE* announce_;
};

// What the bridge's host is built with: `settings` with what the config replaces (URLs, timings, pads,
// the CA file that every https client trusts), the virtual screen, the bounded event record, and the
// product's updater pointed at what the config names.
shell::HeadlessOptions bridge_run_options(const BridgeConfig& config, RunSettings settings,
                                          const shell::UpdaterConfig& product);

// The bridge's virtual screen and bounded event record over what the caller gave.
shell::HeadlessOptions bridge_host_options(shell::HeadlessOptions options);

// 32 random bytes from the system, as hex.
std::expected<std::string, std::string> random_token();

}  // namespace ql::bridge
