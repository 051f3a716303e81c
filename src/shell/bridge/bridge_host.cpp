#include "shell/bridge/bridge_host.hpp"

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "build_config.hpp"
#include "lib/path_text.hpp"
#include "lib/random_bytes.hpp"
#include "lib/try.hpp"
#include "shell/assets.hpp"
#include "shell/bridge/asio_event_loop.hpp"
#include "shell/bridge/bridge_server.hpp"
#include "shell/bridge/listed_pads.hpp"
#include "shell/headless/headless_host.hpp"
#include "shell/router.hpp"
#include "shell/updater_plugin.hpp"

namespace ql::bridge {
namespace {

// The product's updater, pointed at what the config names. An update replaces only the configured
// file, never the bridge itself, and the bridge reports the restart instead of starting anything.
std::shared_ptr<shell::updater::Updater> bridge_updater(const BridgeConfig& config, const shell::UpdaterConfig& product,
                                                        const RunSettings& run) {
  auto settings = shell::updater::product_settings(product, config.timings);
  settings.endpoint = config.updater_endpoint.value_or(run.api_base_url + "/launcher/updater.json");
  if (config.updater_pubkey) settings.pubkey = *config.updater_pubkey;
  settings.ca_file = run.tls_ca_file;
  if (config.updater_install_target) settings.install_target = path_from_utf8(*config.updater_install_target);
  if (config.updater_installer && settings.installer && *settings.installer)
    (*settings.installer)->program = path_from_utf8(*config.updater_installer);
  settings.may_replace_running_executable = false;
  settings.restart = [](const std::filesystem::path& installed) -> shell::updater::Outcome<void> {
    std::fprintf(stderr, "[bridge] restart %s\n", path_to_utf8(installed).c_str());
    std::fflush(stderr);
    return {};
  };
  return std::make_shared<shell::updater::Updater>(std::move(settings));
}

// The run settings as the headless host takes them, with what the config replaces.
shell::HeadlessOptions headless_options(RunSettings settings, const BridgeConfig& config) {
  shell::HeadlessOptions options;
  if (!settings.env) settings.env = std::shared_ptr<const EnvSource>(&process_env(), [](const EnvSource*) {});
  if (config.api_base_url) settings.api_base_url = *config.api_base_url;
  if (config.connectivity_url) settings.connectivity_url = *config.connectivity_url;
  if (config.tls_ca_file) settings.tls_ca_file = path_from_utf8(*config.tls_ca_file);
  settings.timings = config.timings;
  if (config.pads) settings.capabilities.pads = make_listed_pads(*config.pads);
  options.settings = std::move(settings);
  return options;
}

}  // namespace

shell::HeadlessOptions bridge_run_options(const BridgeConfig& config, RunSettings settings,
                                          const shell::UpdaterConfig& product) {
  auto options = bridge_host_options(headless_options(std::move(settings), config));
  options.updater = bridge_updater(config, product, options.settings);
  return options;
}

shell::HeadlessOptions bridge_host_options(shell::HeadlessOptions options) {
  shell::VirtualWindowOptions window;
  // A plain 1920 x 1080 screen with a 40-pixel panel at the bottom.
  Monitor screen;
  screen.name = "virtual";
  screen.width = 1920;
  screen.height = 1080;
  screen.work_width = 1920;
  screen.work_height = 1040;
  screen.scale_factor = 1.0;
  window.current_monitor = std::optional<Monitor>(screen);
  window.primary_monitor = window.current_monitor;
  options.window = window;
  options.log_opened = true;
  // Nothing reads the record here: a page that pushes large events for hours must not grow it.
  options.record_limit = 64;
  return options;
}

std::expected<std::string, std::string> random_token() {
  unsigned char bytes[32];
  if (const auto error = system_random_bytes(bytes))
    return std::unexpected("cannot read the system's random source: " + error.message());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::expected<void, std::string> BridgeHost::run(shell::ApplicationContext context, shell::AppBuilder builder) {
  auto token = QL_TRY(random_token());

  // What serves lives until the process ends: detached tasks may still answer through it, and the
  // host's loop with it.
  struct Serving {
    shell::AsioEventLoop loop;
    std::shared_ptr<shell::HeadlessHost> host;
    std::shared_ptr<BridgeServer> server;
  };
  auto* serving = new Serving;
  shell::AsioEventLoop* loop = &serving->loop;
  auto host = serving->host =
      std::make_shared<shell::HeadlessHost>(bridge_run_options(config_, std::move(settings_), context.updater), *loop);
  for (const auto& answer : config_.dialog_answers.open) host->script_open_answer(answer);
  for (const bool answer : config_.dialog_answers.ask) host->script_message_answer(answer);

  // The setup step runs first once the loop turns, before any request is read.
  loop->post([setup = std::move(builder.setup), host] {
    if (setup) setup(host);
  });

  ServedSite site;
  site.token = token;
  site.assets = context.assets ? context.assets : &shell::embedded_assets();
  site.host = host;
  site.router = std::make_shared<const shell::Router>(*new shell::PagePermissions(std::move(context.permissions)),
                                                      std::move(builder.plugins), std::move(builder.handler));
  const auto server = serving->server =
      QL_TRY(serve_bridge(*loop, config_.port, std::move(site), server_limits(config_.timings)));

  boost::asio::signal_set signals(loop->context(), SIGINT, SIGTERM);
  signals.async_wait([loop](const boost::system::error_code& error, int) {
    if (!error) loop->stop();
  });
  if (config_.stop_when_stdin_closes) {
    // Whatever standard input carries is ignored; only its end counts.
    std::thread([loop] {
      while (std::fgetc(stdin) != EOF) {
      }
      loop->stop();
    }).detach();
  }

  std::fprintf(announce_, "bridge listening on %s/?token=%s\n", server->origin().c_str(), token.c_str());
  std::fflush(announce_);

  loop->run();
  return {};
}

}  // namespace ql::bridge
