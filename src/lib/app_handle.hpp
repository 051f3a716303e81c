#pragma once
// What the core and the commands may ask of the application shell. Every host (GTK, the test bridge,
// the in-process headless host) implements it; the core never knows which one runs it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/capabilities.hpp"
#include "lib/env.hpp"
#include "lib/page_value.hpp"

namespace ql {

class TaskRuntime;
struct Timings;

// A monitor's work area in physical pixels and its scale (physical pixels per logical pixel).
struct Monitor {
  std::uint32_t work_width = 0;
  std::uint32_t work_height = 0;
  double scale_factor = 1.0;
  // The whole monitor and the work area's position, physical pixels, for the page's monitor query.
  std::optional<std::string> name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t work_x = 0;
  std::int32_t work_y = 0;
};

using ShellResult = std::expected<void, std::string>;
using MonitorResult = std::expected<std::optional<Monitor>, std::string>;

// The window operations the core and the page use. Called on the event-loop thread only.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual std::string label() const = 0;
  virtual MonitorResult current_monitor() = 0;
  virtual MonitorResult primary_monitor() = 0;
  virtual ShellResult set_min_size(double width, double height) = 0;
  virtual ShellResult set_max_size(double width, double height) = 0;
  virtual ShellResult set_size(double width, double height) = 0;
  virtual ShellResult set_zoom(double factor) = 0;
  virtual ShellResult center() = 0;
  virtual ShellResult show() = 0;
  virtual ShellResult set_focus() = 0;
  virtual std::expected<std::string, std::string> title() = 0;
  virtual ShellResult set_title(const std::string& title) = 0;
  virtual ShellResult minimize() = 0;
  virtual ShellResult close() = 0;
  virtual ShellResult start_dragging() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or null.
  virtual ShellWindow* window(std::string_view label) = 0;
  // Sends an event to the page; callable from any thread (the host marshals it to the event loop).
  virtual void emit(const std::string& event, PageValue payload) = 0;
  // Runs `work` on the event-loop thread; callable from any thread.
  virtual void run_on_event_loop(std::function<void()> work) = 0;
  // The roaming application-data folder joined with the application identifier; LauncherErrc::unknown_path
  // ("unknown path") when the known folder cannot be obtained.
  virtual std::expected<std::filesystem::path, std::error_code> app_data_dir() const = 0;
  virtual TaskRuntime& runtime() = 0;
  virtual const EnvSource& env() const = 0;
  virtual const Timings& timings() const = 0;
  // The content API base and the connectivity URL: build-time values, replaced only in test hosts.
  virtual const std::string& api_base_url() const = 0;
  virtual const std::string& connectivity_url() const = 0;
  // A PEM file that every https client (content, download, live status, updater) trusts in place of
  // the system's authorities (capabilities().tls_trust); nothing in the product, a local server's in
  // test hosts.
  virtual const std::optional<std::filesystem::path>& tls_ca_file() const = 0;
  // Shows a folder in the system's file manager, never through a shell; the error is the system's text.
  virtual ShellResult open_path(const std::filesystem::path& folder) {
    (void)folder;
    return std::unexpected(std::string("this host cannot open folders"));
  }

  // The platform's capabilities; the composition root fills them before the first request.
  Capabilities& capabilities() { return capabilities_; }
  const Capabilities& capabilities() const { return capabilities_; }

 private:
  Capabilities capabilities_;
};

}  // namespace ql
