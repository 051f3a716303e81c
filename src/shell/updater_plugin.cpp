#include "shell/updater_plugin.hpp"

#include <cstdio>
#include <cstdlib>

#include "build_config.hpp"
#include "lib/dispatch.hpp"
#include "platform/self_process.hpp"

namespace ql::shell::updater {
namespace {

constexpr std::uint64_t kMaxTimeoutMs = 86'400'000;  // one day

// A whole number of milliseconds (or the rid): present, unsigned, within `max`.
std::expected<std::optional<std::uint64_t>, std::string> read_number(const Request& request, std::string_view command,
                                                                     std::string_view key, std::uint64_t min,
                                                                     std::uint64_t max) {
  const nlohmann::json* value = request.args.is_object() ? dispatch_detail::find_arg(request.args, key) : nullptr;
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  const bool whole = value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0);
  if (!whole || value->get<std::uint64_t>() < min || value->get<std::uint64_t>() > max)
    return std::unexpected(
        invalid_args_text(key, command,
                          json_reader::invalid_type(
                              *value, "a whole number from " + std::to_string(min) + " to " + std::to_string(max))));
  return std::optional<std::uint64_t>(value->get<std::uint64_t>());
}

}  // namespace

void updater_command(const PluginCall& call, Request& request) {
  const std::shared_ptr<Updater> updater = call.host.updater();
  if (call.command != "check" && call.command != "download_and_install")
    return request.resolver.reject(not_supported_text(call.full_name));
  if (!updater || !request.app) return request.resolver.reject("the self-updater is not set up in this shell");

  if (call.command == "check") {
    auto timeout = read_number(request, call.full_name, "timeout", 1, kMaxTimeoutMs);
    if (!timeout) return request.resolver.reject(timeout.error());
    std::optional<Millis> limit;
    if (*timeout) limit = Millis(static_cast<Millis::rep>(**timeout));
    return updater->check(request.app, limit, std::move(request.resolver));
  }
  auto rid = read_number(request, call.full_name, "rid", 0, UINT64_MAX);
  if (!rid) return request.resolver.reject(rid.error());
  if (!*rid)
    return request.resolver.reject(invalid_args_text("rid", call.full_name, json_reader::missing_field("rid")));
  updater->download_and_install(request.app, **rid, std::move(request.resolver));
}

Settings product_settings(const UpdaterConfig& config, const Timings& timings) {
  Settings settings;
  settings.endpoint = config.endpoints.empty() ? std::string() : config.endpoints.front();
  settings.pubkey = config.pubkey;
  settings.current_version = std::string(build::kVersion);
  settings.target = std::string(build::kUpdaterTarget);
  if (!build::kUpdaterCaFile.empty()) settings.ca_file = std::filesystem::path(build::kUpdaterCaFile);
  settings.check_timeout = timings.updater_check_timeout;
  settings.connect_timeout = timings.updater_connect_timeout;
  settings.stall_timeout = timings.updater_stall_timeout;
  settings.rate_grace = timings.updater_rate_grace;
  if (platform::update_style() == platform::UpdateStyle::RunInstaller) {
    // A mode this launcher does not know fails each install with its error, rather than starting an
    // installer that asks.
    settings.installer = installer_start(config.install_mode, platform::package_installer());
    if (!*settings.installer) std::fprintf(stderr, "[updater] %s\n", settings.installer->error().c_str());
    // The installer replaces the launcher and starts it again once this process has ended.
    settings.restart = [](const std::filesystem::path&) -> Outcome<void> {
      std::fflush(nullptr);
      std::_Exit(0);
    };
  } else {
    settings.restart = [](const std::filesystem::path& installed) -> Outcome<void> {
      const auto arguments = platform::current_arguments();
      if (!arguments) return std::unexpected(io_text("cannot read the process's arguments", arguments.error()));
      return std::unexpected(start_failure(installed, platform::restart_as(installed, *arguments)));
    };
  }
  return settings;
}

}  // namespace ql::shell::updater
