#include "shell/plugins.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <variant>

#include "build_config.hpp"
#include "lib/ascii.hpp"
#include "lib/dispatch.hpp"
#include "lib/try.hpp"
#include "lib/url.hpp"
#include "shell/updater_plugin.hpp"

namespace ql::shell {
namespace {

using nlohmann::json;

// Readers of the plugin commands' own argument forms; the shared ones come from the dispatcher.

// A flag that may be left out.
struct FlagOr {
  std::string_view key;
  bool fallback = false;
  using value_type = bool;
  json_reader::Read<bool> read(const json* value) const {
    auto flag = QL_TRY(arg::optional_boolean(key).read(value));
    return flag.value_or(fallback);
  }
};

struct ListenerId {
  std::string_view key;
  using value_type = std::uint64_t;
  json_reader::Read<std::uint64_t> read(const json* value) const {
    if (value == nullptr || value->is_null()) return std::unexpected(json_reader::missing_field(key));
    if (!value->is_number_unsigned()) return std::unexpected(json_reader::invalid_type(*value, "a listener id"));
    return value->get<std::uint64_t>();
  }
};

// Event names as the page may use them: letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return ascii::is_alnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

struct EventName {
  std::string_view key;
  using value_type = std::string;
  json_reader::Read<std::string> read(const json* value) const {
    auto name = QL_TRY(arg::text(key).read(value));
    if (!valid_event_name(name))
      return std::unexpected(
          json_reader::Reason("an event name holds only letters, digits and \"-\", \"/\", \":\", \"_\""));
    return name;
  }
};

struct Kind {
  std::string_view key;
  using value_type = MessageKind;
  json_reader::Read<MessageKind> read(const json* value) const {
    auto kind = QL_TRY(arg::optional_text(key).read(value));
    if (!kind || *kind == "info") return MessageKind::Info;
    if (*kind == "warning") return MessageKind::Warning;
    if (*kind == "error") return MessageKind::Error;
    return std::unexpected("unknown variant `" + *kind + "`, expected one of `info`, `warning`, `error`");
  }
};

// The picker's "multiple": this shell picks one path at a time.
struct SinglePick {
  std::string_view key;
  using value_type = bool;
  json_reader::Read<bool> read(const json* value) const {
    if (QL_TRY(FlagOr{key, false}.read(value)))
      return std::unexpected(json_reader::Reason("this shell picks one path at a time"));
    return false;
  }
};

// The opener's "with": the page may not choose a program, the system's handler for the scheme opens it.
struct NoProgram {
  std::string_view key;
  using value_type = std::monostate;
  json_reader::Read<std::monostate> read(const json* value) const {
    if (QL_TRY(arg::optional_text(key).read(value)))
      return std::unexpected(json_reader::Reason("opening with a chosen program is not allowed"));
    return std::monostate{};
  }
};

void answer(Request& request, const ShellResult& result) {
  if (result) {
    request.resolver.resolve(nullptr);
  } else {
    request.resolver.reject(result.error());
  }
}

void answer(Request& request, std::expected<json, std::string> result) {
  if (result) {
    request.resolver.resolve(*result);
  } else {
    request.resolver.reject(std::move(result.error()));
  }
}

// One plugin command: its plugin, its name and the runner that reads its arguments and answers it.
struct PluginRow {
  std::string_view plugin;
  std::string_view command;
  std::function<void(const PluginCall&, Request&)> run;
};

// The body takes the call, the request and one value per reader, in order, and answers the request
// (now, or later for dialogs). An argument fault answers the "invalid args" text and the body does not run.
template <class Body, class... Readers>
PluginRow plugin_command(std::string_view plugin, std::string_view command, Body body, Readers... readers) {
  return {plugin, command,
          [body, readers = std::tuple<Readers...>(readers...)](const PluginCall& call, Request& request) {
            dispatch_detail::with_args(request, readers, [&](typename Readers::value_type&&... values) {
              body(call, request, std::move(values)...);
            });
          }};
}

// A command on the calling window: the window is looked up first, then the arguments are read; the body
// takes the window and one value per reader and answers ShellResult or a value.
template <class Body, class... Readers>
PluginRow window_command(std::string_view command, Body body, Readers... readers) {
  return {"window", command,
          [body, readers = std::tuple<Readers...>(readers...)](const PluginCall& call, Request& request) {
            ShellWindow* window = request.app ? request.app->window(call.caller.window_label) : nullptr;
            if (window == nullptr) return request.resolver.reject("window not found: " + call.caller.window_label);
            dispatch_detail::with_args(request, readers, [&](typename Readers::value_type&&... values) {
              answer(request, body(*window, std::move(values)...));
            });
          }};
}

json monitor_json(const Monitor& monitor) {
  return {
      {"name", monitor.name ? json(*monitor.name) : json(nullptr)},
      {"size", {{"width", monitor.width}, {"height", monitor.height}}},
      {"position", {{"x", monitor.x}, {"y", monitor.y}}},
      {"workArea",
       {{"size", {{"width", monitor.work_width}, {"height", monitor.work_height}}},
        {"position", {{"x", monitor.work_x}, {"y", monitor.work_y}}}}},
      {"scaleFactor", monitor.scale_factor},
  };
}

void app_version(const PluginCall&, Request& request) { request.resolver.resolve(std::string(build::kVersion)); }

void event_listen(const PluginCall& call, Request& request, const std::string& event) {
  request.resolver.resolve(call.host.listeners().listen(event));
}

void event_unlisten(const PluginCall& call, Request& request, const std::string& event, std::uint64_t id) {
  call.host.listeners().unlisten(event, id);
  request.resolver.resolve(nullptr);
}

std::expected<json, std::string> window_title(ShellWindow& window) { return QL_TRY(window.title()); }
ShellResult window_set_title(ShellWindow& window, const std::string& value) { return window.set_title(value); }
ShellResult window_minimize(ShellWindow& window) { return window.minimize(); }
ShellResult window_close(ShellWindow& window) { return window.close(); }
ShellResult window_start_dragging(ShellWindow& window) { return window.start_dragging(); }

std::expected<json, std::string> window_current_monitor(ShellWindow& window) {
  const auto monitor = QL_TRY(window.current_monitor());
  return monitor ? monitor_json(*monitor) : json(nullptr);
}

// The answer comes later, on the event-loop thread; the request travels with it.
void show_message(const PluginCall& call, Request& request, const MessageDialogOptions& options) {
  const MessageButtons buttons = options.buttons;
  auto owned = std::make_shared<Request>(std::move(request));
  call.host.message_dialog(options, [owned, buttons](bool accepted) {
    if (buttons == MessageButtons::Ok) {
      owned->resolver.resolve(nullptr);
    } else {
      owned->resolver.resolve(accepted);
    }
  });
}

void dialog_ask(const PluginCall& call, Request& request, std::string message, std::optional<std::string> title,
                MessageKind kind, std::optional<std::string> ok_label, std::optional<std::string> cancel_label) {
  show_message(call, request,
               {std::move(message), std::move(title), kind, MessageButtons::YesNo, std::move(ok_label),
                std::move(cancel_label)});
}

void dialog_confirm(const PluginCall& call, Request& request, std::string message, std::optional<std::string> title,
                    MessageKind kind) {
  show_message(call, request,
               {std::move(message), std::move(title), kind, MessageButtons::OkCancel, std::nullopt, std::nullopt});
}

void dialog_message(const PluginCall& call, Request& request, std::string message, std::optional<std::string> title,
                    MessageKind kind) {
  show_message(call, request,
               {std::move(message), std::move(title), kind, MessageButtons::Ok, std::nullopt, std::nullopt});
}

void dialog_open(const PluginCall& call, Request& request, bool directory, bool /*multiple*/,
                 std::optional<std::string> title, std::optional<std::string> default_path) {
  auto owned = std::make_shared<Request>(std::move(request));
  call.host.open_dialog(
      OpenDialogOptions{directory, std::move(title), std::move(default_path)},
      [owned](std::optional<std::string> path) { owned->resolver.resolve(path ? json(*path) : json(nullptr)); });
}

void opener_open_url(const PluginCall& call, Request& request, const std::string& url, std::monostate /*with*/) {
  if (!url_openable(call.scope, url)) return request.resolver.reject("Not allowed to open url " + url);
  answer(request, call.host.open_url(url_for_handler(url)));
}

// The plugin commands this shell implements, one row each; every other granted command answers "not
// supported". The fs and upload plugins would give the page write access to the whole home folder, so
// this shell offers none of their commands.
const std::vector<PluginRow>& plugin_rows() {
  // Leaked: lives until the process ends, like the command table.
  static const auto* rows = new std::vector<PluginRow>{
      plugin_command("app", "version", app_version),

      plugin_command("event", "listen", event_listen, EventName{"event"}),
      plugin_command("event", "unlisten", event_unlisten, EventName{"event"}, ListenerId{"id"}),

      window_command("title", window_title),
      window_command("set_title", window_set_title, arg::text("value")),
      window_command("minimize", window_minimize),
      window_command("close", window_close),
      window_command("start_dragging", window_start_dragging),
      window_command("current_monitor", window_current_monitor),

      plugin_command(kDialogPlugin, "ask", dialog_ask, arg::text("message"), arg::optional_text("title"), Kind{"kind"},
                     arg::optional_text("yesButtonLabel"), arg::optional_text("noButtonLabel")),
      plugin_command(kDialogPlugin, "confirm", dialog_confirm, arg::text("message"), arg::optional_text("title"),
                     Kind{"kind"}),
      plugin_command(kDialogPlugin, "message", dialog_message, arg::text("message"), arg::optional_text("title"),
                     Kind{"kind"}),
      plugin_command(kDialogPlugin, "open", dialog_open, FlagOr{"directory", false}, SinglePick{"multiple"},
                     arg::optional_text("title"), arg::optional_text("defaultPath")),

      plugin_command(kOpenerPlugin, "open_url", opener_open_url, arg::text("url"), NoProgram{"with"}),

      // The updater reads its own arguments: their limits depend on the command.
      plugin_command(kUpdaterPlugin, "check", updater::updater_command),
      plugin_command(kUpdaterPlugin, "download_and_install", updater::updater_command),
  };
  return *rows;
}

bool has_control_or_blank(std::string_view url) {
  return std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

bool url_openable(const ResolvedScope& scope, std::string_view url) {
  // A line break or a blank could smuggle a second argument or header to the handler.
  return !has_control_or_blank(url) && scope_allows(scope, "url", url, false);
}

bool opener_accepts(const PagePermissions& permissions, std::string_view url) {
  auto global = permissions.global_scopes.find(kOpenerPlugin);
  if (global == permissions.global_scopes.end()) return false;
  return url_openable(ResolvedScope{global->second.allow, global->second.deny}, url);
}

std::string url_for_handler(std::string_view url) {
  const auto scheme = url::scheme_of(url);
  if (!scheme || !ascii::equal_ignoring_case(*scheme, "mailto")) return std::string(url);
  url = url.substr(0, url.find('#'));
  const auto mark = url.find('?');
  std::string handed(url.substr(0, mark));
  if (mark == std::string_view::npos) return handed;
  char separator = '?';
  for (std::string_view rest = url.substr(mark + 1); !rest.empty();) {
    const auto end = rest.find('&');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string name = ascii::lower(url::percent_decode(field.substr(0, field.find('='))));
    if (name == "subject" || name == "body" || name == "cc" || name == "bcc") {
      handed += separator;
      handed += field;
      separator = '&';
    }
  }
  return handed;
}

bool PluginSet::add(std::string_view name) {
  if (contains(name)) return false;
  names_.emplace_back(name);
  return true;
}

bool PluginSet::contains(std::string_view name) const { return std::ranges::find(names_, name) != names_.end(); }

PluginSet launcher_plugins() {
  PluginSet plugins;
  for (auto name : {kUpdaterPlugin, kFsPlugin, kUploadPlugin, kOpenerPlugin, kDialogPlugin}) plugins.add(name);
  return plugins;
}

std::string not_supported_text(std::string_view full_name) {
  return "Command " + shown_command_name(full_name) + " is not supported by this shell";
}

std::optional<PluginName> split_plugin_name(std::string_view full_name) {
  if (!full_name.starts_with(kPluginPrefix)) return std::nullopt;
  auto rest = full_name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginName{rest.substr(0, bar), rest.substr(bar + 1)};
}

void run_plugin_command(const PluginCall& call, Request request) {
  for (const auto& row : plugin_rows()) {
    if (row.plugin == call.plugin && row.command == call.command) return row.run(call, request);
  }
  request.resolver.reject(not_supported_text(call.full_name));
}

}  // namespace ql::shell
