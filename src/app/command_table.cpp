// The launcher's command table. invoke_handler matches a request's name exactly against these rows;
// a name without a row is not found.
//
// Adding a command is one row here and one body in its module (src/commands/utils/<module>), whose
// header this file includes. A row names the command, its mode and its body; the argument readers
// follow the body, in the order the arguments are read:
//
//   async_command("get_install_info", get_install_info, arg::text("env")),
//
// The body carries the command's name and shapes its JSON answer; a row holds no logic.
// inline_command / sync_command run on the event-loop thread inside invoke_handler; async_command
// runs the body (and the argument reading) as one task of its own on the task pool, so a body there
// may block. Readers (src/lib/dispatch.hpp): arg::text, arg::optional_text, arg::boolean,
// arg::optional_boolean, arg::optional_u8, arg::optional_number. The body returns void or a JSON-convertible value
// (answered as is; void answers null) or Result<T> (an AppError rejects with its JSON form; Result<void> answers null)
// or Later<T> (answered when it settles: a body that only waits for blocking work returns start_blocking's, so it holds
// no task thread meanwhile). An argument fault answers the shell's "invalid args" text and the body does not run; a
// body that throws answers an io error.
#include "app/command_table.hpp"

#include <vector>

#include "commands/utils/api/content.hpp"
#include "commands/utils/api/game_notes.hpp"
#include "commands/utils/controls/bindings.hpp"
#include "commands/utils/controls/gamepads.hpp"
#include "commands/utils/extract_zip/commands/cancel_download.hpp"
#include "commands/utils/extract_zip/commands/install_commands.hpp"
#include "commands/utils/extract_zip/update/update.hpp"
#include "commands/utils/game_options/game_options.hpp"
#include "commands/utils/gpu/gpu.hpp"
#include "commands/utils/gpu/gpu_preference.hpp"
#include "commands/utils/http/api_url.hpp"
#include "commands/utils/install_dir/install_dir.hpp"
#include "commands/utils/launch/game_process.hpp"
#include "commands/utils/launch/launch.hpp"
#include "commands/utils/net/connectivity.hpp"
#include "commands/utils/ws/presence.hpp"

namespace ql {

std::span<const CommandRow> command_table() {
  // Leaked: async tasks copy their row's runner, but the table itself must outlive every request.
  static const auto* rows = new std::vector<CommandRow>{
      // ---- rows: keep one command per entry; add new ones at the end of their group ----
      // The formatter would pack short rows two to a line; one row per line keeps every command findable.
      // clang-format off

      // Online services.
      inline_command("set_presence", set_presence, arg::text("env"), arg::text("version")),
      inline_command("get_api_base", get_api_base),
      inline_command("get_current_player_count", get_current_player_count),
      async_command("get_banner_images", get_banner_images),
      async_command("get_content_versions", get_content_versions),
      async_command("get_content", get_content, arg::text("doc"), arg::optional_text("etag")),
      async_command("get_game_notes", get_game_notes, arg::text("env"), arg::text("version")),
      async_command("has_internet_access", has_internet_access),

      // Controls mapping.
      sync_command("get_controls", get_controls, arg::text("env")),
      sync_command("set_control_binding", set_control_binding, arg::text("env"), arg::text("device"),
                   arg::text("action"), arg::optional_text("value")),
      sync_command("set_pad_style", set_pad_style, arg::text("style")),
      sync_command("reset_controls", reset_controls, arg::text("env")),
      async_command("list_gamepads", list_gamepads),

      // Installation and updates.
      sync_command("cancel_download", cancel_download),
      sync_command("get_install_dir", get_install_dir),
      sync_command("resolve_install_dir", resolve_install_dir, arg::text("path")),
      async_command("set_install_dir", set_install_dir, arg::optional_text("path")),
      async_command("get_install_info", get_install_info, arg::text("env")),
      async_command("check_update_env", check_update_env, arg::text("env"), arg::text("version")),
      async_command("download", download, arg::text("env"), arg::text("url"), arg::text("version"),
                    arg::optional_text("sha256"), arg::optional_number("size_mb")),
      async_command("uninstall_game", uninstall_game, arg::text("env")),

      // Game launch and settings.
      sync_command("get_gpu_preference", get_gpu_preference),
      sync_command("set_gpu_preference", set_gpu_preference, arg::boolean("enabled")),
      async_command("launch", launch, arg::text("env"), arg::optional_boolean("allowMultiple")),
      async_command("stop_game", stop_game),
      async_command("is_game_running", is_game_running_later),
      async_command("open_game_folder", open_game_folder, arg::text("env")),
      async_command("get_game_options", get_game_options, arg::text("env")),
      async_command("set_game_options", set_game_options, arg::optional_text("language"), arg::optional_u8("scale")),
      async_command("get_gpu_info", get_gpu_info),

      // clang-format on
      // ---- end of rows ----
  };
  return *rows;
}

bool invoke_handler(Request& request) { return dispatch_request(command_table(), request); }

}  // namespace ql
