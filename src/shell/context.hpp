#pragma once
// The application context: the fixed record a host builds the application from (identity, the window
// "main", plugin settings, the permission list, the embedded page), and the host interface that takes it.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins.hpp"
#include "shell/updater/version.hpp"

namespace ql::shell {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// The window definition, with the shell's property names.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool focus = true;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool devtools = false;
  bool incognito = false;
  std::optional<std::string> data_directory;
  bool use_https_scheme = false;
  std::optional<std::string> additional_browser_args;
  // Shell defaults the launcher keeps.
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool focusable = true;
  std::optional<std::string> user_agent;
  std::optional<std::string> background_color;
  bool scripts_enabled = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode;  // the Windows installer's mode
  bool dangerous_insecure_transport_protocol = false;
};

inline constexpr std::size_t kWindowIconSide = 48;
using WindowIcon = std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4>;  // RGBA, rows top to bottom

struct ApplicationContext {
  Identity identity;
  updater::SemVer package_version;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> content_security_policy;  // none: the page's assets carry their own header
  UpdaterConfig updater;
  nlohmann::json plugin_settings;  // one object per plugin name; only "updater" has one
  std::span<const std::uint8_t> window_icon;
  PagePermissions permissions;
  const EmbeddedAssetTable* assets = nullptr;

  const WindowConfig* window(std::string_view label) const;
};

// What the fixed values are made from; the product passes the build configuration.
struct ContextInputs {
  std::string version;
  std::string api_base_url;
  std::string updater_pubkey;
  const EmbeddedAssetTable* assets = nullptr;
};

ContextInputs build_time_inputs();

// Throws std::runtime_error when a built-in text does not parse (only a broken build can do that).
// `updater_endpoint` empty: the API base + "/launcher/updater.json".
ApplicationContext build_application_context_from(const ContextInputs& inputs, std::string_view updater_endpoint = {});
ApplicationContext build_application_context();

const WindowIcon& window_icon();

// What `run` hands a host besides the context.
struct AppBuilder {
  PluginSet plugins;
  CommandHandler handler;
  // The setup step: called once on the event-loop thread when the window "main" exists.
  std::function<void(const std::shared_ptr<AppHandle>&)> setup;
};

// A host of the application: builds it from the context and runs its event loop until the last window
// closes. An error means the application could not be built or started.
class ApplicationHost {
 public:
  virtual ~ApplicationHost() = default;
  // Called by the start-up on its thread as soon as the process's environment is final (the webview's
  // browser-argument variable is set), before the context is built: a host may begin slow work there
  // that the context's build then overlaps.
  virtual void start_early() {}
  virtual std::expected<void, std::string> run(ApplicationContext context, AppBuilder builder) = 0;
};

}  // namespace ql::shell
