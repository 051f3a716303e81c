#include "shell/plugins.hpp"

#include <algorithm>

#include "build_config.hpp"
#include "lib/dispatch.hpp"
#include "shell/updater/updater_plugin.hpp"

namespace ql::shell {
namespace {

using nlohmann::json;

template <class T>
using ArgResult = std::expected<T, std::string>;

// Reads the arguments of one plugin command with the own commands' readers, so every fault names its
// key and reads the same way.
class Args {
 public:
  Args(const json& args, std::string_view command) : args_(args), command_(command) {}

  ArgResult<std::optional<std::string>> optional_text(std::string_view key) const {
    return wrap(key, arg::optional_text(key).read(find(key)));
  }
  ArgResult<std::string> text(std::string_view key) const { return wrap(key, arg::text(key).read(find(key))); }
  ArgResult<bool> flag(std::string_view key, bool fallback) const {
    auto value = wrap(key, arg::optional_boolean(key).read(find(key)));
    if (!value) return std::unexpected(value.error());
    return value->value_or(fallback);
  }
  ArgResult<std::uint64_t> id(std::string_view key) const {
    const json* value = find(key);
    if (value == nullptr || value->is_null()) return std::unexpected(error(key, json_reader::missing_field(key)));
    if (!value->is_number_unsigned())
      return std::unexpected(error(key, json_reader::invalid_type(*value, "a listener id")));
    return value->get<std::uint64_t>();
  }
  std::string error(std::string_view key, std::string_view reason) const {
    return invalid_args_text(key, command_, reason);
  }

 private:
  const json* find(std::string_view key) const {
    return args_.is_object() ? dispatch_detail::find_arg(args_, key) : nullptr;
  }
  template <class T>
  ArgResult<T> wrap(std::string_view key, json_reader::Read<T> read) const {
    if (!read) return std::unexpected(error(key, read.error()));
    return std::move(*read);
  }

  const json& args_;
  std::string_view command_;
};

#define QL_ARG(var, expr)                        \
  auto var##_read = (expr);                      \
  if (!var##_read) {                             \
    request.resolver.reject(var##_read.error()); \
    return;                                      \
  }                                              \
  auto var = std::move(*var##_read)

void answer(Request& request, const ShellResult& result) {
  if (result) {
    request.resolver.resolve(nullptr);
  } else {
    request.resolver.reject(result.error());
  }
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

void app_command(const PluginCall& call, Request& request) {
  if (call.command == "version") return request.resolver.resolve(std::string(build::kVersion));
  request.resolver.reject(not_supported_text(call.full_name));
}

// Event names as the page may use them: letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

void event_command(const PluginCall& call, Request& request) {
  const Args args(request.args, call.full_name);
  if (call.command == "listen" || call.command == "unlisten") {
    QL_ARG(event, args.text("event"));
    if (!valid_event_name(event))
      return request.resolver.reject(
          args.error("event", "an event name holds only letters, digits and \"-\", \"/\", \":\", \"_\""));
    if (call.command == "listen") return request.resolver.resolve(call.host.listeners().listen(event));
    QL_ARG(id, args.id("id"));
    call.host.listeners().unlisten(event, id);
    return request.resolver.resolve(nullptr);
  }
  request.resolver.reject(not_supported_text(call.full_name));
}

void window_command(const PluginCall& call, Request& request) {
  ShellWindow* window = request.app ? request.app->window(call.caller.window_label) : nullptr;
  if (window == nullptr) return request.resolver.reject("window not found: " + call.caller.window_label);
  const Args args(request.args, call.full_name);
  const auto& command = call.command;
  if (command == "title") {
    auto title = window->title();
    if (!title) return request.resolver.reject(title.error());
    return request.resolver.resolve(*title);
  }
  if (command == "set_title") {
    QL_ARG(value, args.text("value"));
    return answer(request, window->set_title(value));
  }
  if (command == "minimize") return answer(request, window->minimize());
  if (command == "close") return answer(request, window->close());
  if (command == "start_dragging") return answer(request, window->start_dragging());
  if (command == "current_monitor") {
    auto monitor = window->current_monitor();
    if (!monitor) return request.resolver.reject(monitor.error());
    return request.resolver.resolve(*monitor ? monitor_json(**monitor) : json(nullptr));
  }
  request.resolver.reject(not_supported_text(call.full_name));
}

ArgResult<MessageKind> read_kind(const Args& args) {
  auto kind = args.optional_text("kind");
  if (!kind) return std::unexpected(kind.error());
  if (!*kind || **kind == "info") return MessageKind::Info;
  if (**kind == "warning") return MessageKind::Warning;
  if (**kind == "error") return MessageKind::Error;
  return std::unexpected(
      args.error("kind", "unknown variant `" + **kind + "`, expected one of `info`, `warning`, `error`"));
}

// The answer comes later, on the event-loop thread; the request travels with it.
void message_command(const PluginCall& call, Request& request, MessageButtons buttons) {
  const Args args(request.args, call.full_name);
  QL_ARG(message, args.text("message"));
  QL_ARG(title, args.optional_text("title"));
  QL_ARG(kind, read_kind(args));
  MessageDialogOptions options{std::move(message), std::move(title), kind, buttons, std::nullopt, std::nullopt};
  if (buttons == MessageButtons::YesNo) {
    QL_ARG(ok_label, args.optional_text("okLabel"));
    QL_ARG(cancel_label, args.optional_text("cancelLabel"));
    options.ok_label = std::move(ok_label);
    options.cancel_label = std::move(cancel_label);
  }
  auto owned = std::make_shared<Request>(std::move(request));
  call.host.message_dialog(options, [owned, buttons](bool accepted) {
    if (buttons == MessageButtons::Ok) {
      owned->resolver.resolve(nullptr);
    } else {
      owned->resolver.resolve(accepted);
    }
  });
}

void dialog_command(const PluginCall& call, Request& request) {
  if (call.command == "ask") return message_command(call, request, MessageButtons::YesNo);
  if (call.command == "confirm") return message_command(call, request, MessageButtons::OkCancel);
  if (call.command == "message") return message_command(call, request, MessageButtons::Ok);
  if (call.command == "open") {
    const Args args(request.args, call.full_name);
    QL_ARG(directory, args.flag("directory", false));
    QL_ARG(multiple, args.flag("multiple", false));
    if (multiple) return request.resolver.reject(args.error("multiple", "this shell picks one path at a time"));
    QL_ARG(title, args.optional_text("title"));
    QL_ARG(default_path, args.optional_text("defaultPath"));
    auto owned = std::make_shared<Request>(std::move(request));
    call.host.open_dialog(
        OpenDialogOptions{directory, std::move(title), std::move(default_path)},
        [owned](std::optional<std::string> path) { owned->resolver.resolve(path ? json(*path) : json(nullptr)); });
    return;
  }
  request.resolver.reject(not_supported_text(call.full_name));
}

bool has_control_or_blank(std::string_view url) {
  return std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

void opener_command(const PluginCall& call, Request& request) {
  if (call.command != "open_url") return request.resolver.reject(not_supported_text(call.full_name));
  const Args args(request.args, call.full_name);
  QL_ARG(url, args.text("url"));
  QL_ARG(with, args.optional_text("with"));
  // The page may not choose a program: the system's handler for the scheme opens the URL.
  if (with) return request.resolver.reject(args.error("with", "opening with a chosen program is not allowed"));
  if (!url_openable(call.scope, url)) return request.resolver.reject("Not allowed to open url " + url);
  answer(request, call.host.open_url(url));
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
  return "Command " + std::string(full_name) + " is not supported by this shell";
}

std::optional<PluginName> split_plugin_name(std::string_view full_name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!full_name.starts_with(kPrefix)) return std::nullopt;
  auto rest = full_name.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginName{rest.substr(0, bar), rest.substr(bar + 1)};
}

void run_plugin_command(const PluginCall& call, Request request) {
  if (call.plugin == "app") return app_command(call, request);
  if (call.plugin == "event") return event_command(call, request);
  if (call.plugin == "window") return window_command(call, request);
  if (call.plugin == kDialogPlugin) return dialog_command(call, request);
  if (call.plugin == kOpenerPlugin) return opener_command(call, request);
  if (call.plugin == kUpdaterPlugin) return updater::updater_command(call, request);
  // The fs and upload plugins would give the page write access to the whole home folder, so this shell
  // offers none of their commands.
  request.resolver.reject(not_supported_text(call.full_name));
}

}  // namespace ql::shell
