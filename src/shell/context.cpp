#include "shell/context.hpp"

#include <stdexcept>

#include "build_config.hpp"

namespace ql::shell {
namespace {

// The launcher's emblem: a teal disc with a lighter ring on a transparent ground.
constexpr WindowIcon make_window_icon() {
  WindowIcon icon{};
  constexpr int side = static_cast<int>(kWindowIconSide);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int dx = 2 * x + 1 - side, dy = 2 * y + 1 - side;
      const int d2 = dx * dx + dy * dy;  // squared distance from the centre, in half pixels
      const auto at = static_cast<std::size_t>(y * side + x) * 4;
      if (d2 > 46 * 46) continue;  // transparent corners
      const bool ring = d2 > 38 * 38;
      icon[at + 0] = ring ? 0x6b : 0x12;
      icon[at + 1] = ring ? 0xc1 : 0x4a;
      icon[at + 2] = ring ? 0xd1 : 0x58;
      icon[at + 3] = 0xff;
    }
  return icon;
}

constexpr WindowIcon kWindowIcon = make_window_icon();

WindowConfig main_window(std::string_view product_name) {
  WindowConfig window;
  window.label = "main";
  window.create = true;
  window.url = "index.html";
  window.title = std::string(product_name);
  window.width = 1280;
  window.height = 720;
  window.center = false;
  window.resizable = false;
  window.maximizable = false;
  window.minimizable = true;
  window.closable = true;
  window.visible = false;
  window.decorations = false;
  window.shadow = true;
  window.focus = true;
  window.drag_drop_enabled = true;
  window.zoom_hotkeys_enabled = false;
  window.devtools = true;
  window.incognito = false;
  window.use_https_scheme = false;
  return window;
}

}  // namespace

const WindowConfig* ApplicationContext::window(std::string_view label) const {
  for (const auto& window : windows)
    if (window.label == label) return &window;
  return nullptr;
}

const WindowIcon& window_icon() { return kWindowIcon; }

ContextInputs build_time_inputs() {
  return ContextInputs{std::string(build::kVersion), std::string(build::kApiBaseUrl),
                       std::string(build::kUpdaterPubkey), &embedded_assets()};
}

ApplicationContext build_application_context_from(const ContextInputs& inputs, std::string_view updater_endpoint) {
  auto version = updater::parse_version(inputs.version, updater::LeadingV::Refused);
  if (!version) throw std::runtime_error(version.error());

  ApplicationContext context;
  context.identity = Identity{std::string(build::kProductName), inputs.version, std::string(build::kIdentifier)};
  context.package_version = *version;
  context.windows.push_back(main_window(build::kProductName));
  context.frontend_dist = "../dist";
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico"};
  context.content_security_policy = std::nullopt;
  // https only is the updater's rule when it checks, so a demo build against a loopback http API starts.
  const std::string endpoint =
      updater_endpoint.empty() ? inputs.api_base_url + "/launcher/updater.json" : std::string(updater_endpoint);
  context.updater = UpdaterConfig{{endpoint}, inputs.updater_pubkey, "passive", false};
  context.plugin_settings = nlohmann::json::object();
  context.plugin_settings["updater"] = {
      {"endpoints", context.updater.endpoints},
      {"pubkey", context.updater.pubkey},
      {"windows", {{"installMode", context.updater.install_mode}}},
  };
  context.window_icon = kWindowIcon;
  context.permissions = page_permissions();
  context.assets = inputs.assets;
  return context;
}

ApplicationContext build_application_context() {
  return build_application_context_from(build_time_inputs(), build::kUpdaterEndpoint);
}

}  // namespace ql::shell
