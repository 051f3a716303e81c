#pragma once
// Routes one call of the page: the launcher's own commands go to the command handler, plugin commands
// ("plugin:<name>|<cmd>") through the permission list to their native implementation. Also the three
// frames of the page <-> shell wire (call, reply, event), shared by every host.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_handle.hpp"
#include "lib/command.hpp"
#include "shell/host_services.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins.hpp"

namespace ql::shell {

class Router {
 public:
  // `permissions` must outlive the router. A granted plugin command of a plugin missing from `plugins`
  // answers "not supported".
  Router(const PagePermissions& permissions, PluginSet plugins, CommandHandler handler)
      : permissions_(&permissions), plugins_(std::move(plugins)), handler_(std::move(handler)) {}

  // Answers `request` through its resolver, now or later (dialogs, async commands). `request.app` must
  // be set. Called on the event-loop thread.
  void route(Request request, const Caller& caller, HostServices& host) const;

 private:
  const PagePermissions* permissions_;
  PluginSet plugins_;
  CommandHandler handler_;
};

// The largest call frame a host reads, in bytes of its JSON text.
inline constexpr std::size_t kCallFrameLimit = 128 * 1024;

// A call frame: {"id": <number>, "cmd": <text>, "args": <object, optional>}.
struct CallFrame {
  nlohmann::json id;  // echoed back as it came
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};

// The frame's fault as a text; the id is kept when it could be read so the page can still be answered.
struct FrameError {
  nlohmann::json id;  // null when the frame had no usable id
  std::string message;
};

std::expected<CallFrame, FrameError> parse_call_frame(const nlohmann::json& frame);
// The frame as the page sent it, read by the strict reader: a text that is not JSON, or that nests
// deeper than the reader's bound, is refused without an id.
std::expected<CallFrame, FrameError> parse_call_frame_text(std::string_view text);
PageValue reply_frame(const nlohmann::json& id, bool ok, PageValue value);
PageValue event_frame(std::string_view event, PageValue payload);
// A frame as the page receives it; invalid UTF-8 becomes U+FFFD instead of failing the reply.
std::string frame_text(const PageValue& frame);

}  // namespace ql::shell
