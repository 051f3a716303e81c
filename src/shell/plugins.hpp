#pragma once
// The plugins the launcher registers, the native implementation of the shell and plugin commands the
// page calls, and the builder a host starts the application from.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/command.hpp"
#include "shell/host_services.hpp"
#include "shell/permissions.hpp"

namespace ql::shell {

inline constexpr std::string_view kUpdaterPlugin = "updater";
inline constexpr std::string_view kFsPlugin = "fs";
inline constexpr std::string_view kUploadPlugin = "upload";
inline constexpr std::string_view kOpenerPlugin = "opener";
inline constexpr std::string_view kDialogPlugin = "dialog";

// Registered plugins, in registration order; each name once.
class PluginSet {
 public:
  bool add(std::string_view name);  // false when already registered
  bool contains(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// The launcher's plugins in the order start-up registers them.
PluginSet launcher_plugins();

// The command handler `run` registers (the command table in the product). True when it took the
// request; false leaves the request untouched and the router answers "not found".
using CommandHandler = std::function<bool(Request&)>;

// Who makes a call: the calling window and webview, and whether the calling content was served from
// the embedded assets (local) or came from elsewhere (remote, with its URL).
struct Caller {
  std::string window_label = "main";
  std::string webview_label = "main";
  CallOrigin origin = CallOrigin::local();
};

// One granted plugin command, ready to run.
struct PluginCall {
  std::string_view full_name;  // "plugin:<plugin>|<command>"
  std::string_view plugin;
  std::string_view command;
  const Caller& caller;
  const ResolvedScope& scope;
  HostServices& host;
};

// Runs a granted command of a built-in module or of a registered plugin; answers through
// `request.resolver`. Commands the shell does not implement answer `not_supported_text`.
void run_plugin_command(const PluginCall& call, Request request);

std::string not_supported_text(std::string_view full_name);

// Whether the opener would open `url`: inside the opener's scope, and free of blanks and control
// characters. Hosts use it for links the page lets go to the system's handler.
bool url_openable(const ResolvedScope& scope, std::string_view url);
bool opener_accepts(const PagePermissions& permissions, std::string_view url);
// What the system's handler is given for an accepted `url`: the URL itself, but for a mailto: link,
// which keeps its address and its subject, body, cc and bcc fields only (some mail programs honour
// fields that attach files).
std::string url_for_handler(std::string_view url);

// Splits "plugin:<plugin>|<command>"; nothing when the name has another form.
struct PluginName {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginName> split_plugin_name(std::string_view full_name);

}  // namespace ql::shell
