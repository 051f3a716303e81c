#include "shell/router.hpp"

#include "lib/dispatch.hpp"
#include "lib/json_reader.hpp"

namespace ql::shell {
namespace {

// Modules of the shell itself; always there, unlike the plugins, which exist only once registered.
bool is_builtin_module(std::string_view name) {
  for (std::string_view module : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
    if (name == module) return true;
  return false;
}

}  // namespace

void Router::route(Request request, const Caller& caller, HostServices& host) const {
  if (!request.name.starts_with(kPluginPrefix)) {
    // The launcher's own commands are never looked up in the permission list.
    if (handler_ && handler_(request)) return;
    if (request.resolver.pending()) request.resolver.reject(command_not_found_text(request.name));
    return;
  }

  auto scope = check_command(*permissions_, request.name, caller.window_label, caller.webview_label, caller.origin);
  if (!scope) {
    request.resolver.reject(scope.error());
    return;
  }
  // The views below point into this copy, which outlives the call; `request` itself moves on.
  const std::string full_name = request.name;
  auto parts = split_plugin_name(full_name);
  if (!parts || (!is_builtin_module(parts->plugin) && !plugins_.contains(parts->plugin))) {
    request.resolver.reject(not_supported_text(full_name));
    return;
  }
  run_plugin_command(PluginCall{full_name, parts->plugin, parts->command, caller, *scope, host}, std::move(request));
}

std::expected<CallFrame, FrameError> parse_call_frame(const nlohmann::json& frame) {
  if (!frame.is_object()) return std::unexpected(FrameError{nullptr, "a call frame must be a JSON object"});
  auto id = frame.find("id");
  if (id == frame.end() || !id->is_number())
    return std::unexpected(FrameError{nullptr, "a call frame needs a numeric \"id\""});
  auto cmd = frame.find("cmd");
  if (cmd == frame.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected(FrameError{*id, "a call frame needs a command name in \"cmd\""});
  CallFrame call{*id, cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = frame.find("args"); args != frame.end() && !args->is_null()) {
    if (!args->is_object())
      return std::unexpected(FrameError{
          *id, "invalid args for command `" + shown_command_name(call.cmd) + "`: the arguments must be a JSON object"});
    call.args = *args;
  }
  return call;
}

std::expected<CallFrame, FrameError> parse_call_frame_text(std::string_view text) {
  auto frame = json_reader::parse_document(text);
  if (!frame) return std::unexpected(FrameError{nullptr, "a call frame must be a JSON object: " + frame.error()});
  return parse_call_frame(*frame);
}

PageValue reply_frame(const nlohmann::json& id, bool ok, PageValue value) {
  PageValue frame = {{"id", id}, {"ok", ok}};
  frame[ok ? "value" : "error"] = std::move(value);
  return frame;
}

std::string frame_text(const PageValue& frame) {
  return frame.dump(-1, ' ', false, PageValue::error_handler_t::replace);
}

}  // namespace ql::shell
