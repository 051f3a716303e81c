// The launcher's command table. invoke_handler matches a request's name exactly against these rows;
// a name without a row is not found.
//
// Adding a command is one row here and one body in its module (src/commands/utils/<module>), whose
// header this file includes. A row names the command, its mode and its body; the argument readers
// follow the body, in the order the arguments are read:
//
//   async_command("get_install_info",
//                 [](AppHandle& app, std::string env) { return get_install_info(app, env); },
//                 arg::text("env")),
//
// inline_command / sync_command run on the event-loop thread inside invoke_handler; async_command
// runs the body (and the argument reading) as one task of its own on the task pool, so a body there
// may block. Readers: arg::text, arg::optional_text, arg::boolean, arg::optional_boolean,
// arg::optional_u8. The body returns void or a JSON-convertible value (answered as is; void answers
// null) or Result<T> (an AppError rejects with its JSON form; Result<void> answers null). An argument
// fault answers the shell's "invalid args" text and the body does not run; a body that throws answers
// an io error.
#include "lib/app/command_table.hpp"

#include <vector>

#include "commands/utils/api/content.hpp"
#include "commands/utils/api/game_notes.hpp"
#include "commands/utils/game_options/game_options.hpp"
#include "commands/utils/gpu/gpu.hpp"
#include "commands/utils/launch/game_process.hpp"
#include "commands/utils/launch/launch.hpp"
#include "commands/utils/net/connectivity.hpp"
#include "commands/utils/ws/presence.hpp"

#include "lib/operation_flags.hpp"
#include "lib/settings_store.hpp"

namespace ql {

std::span<const CommandRow> command_table() {
  // Leaked: async tasks copy their row's runner, but the table itself must outlive every request.
  static const auto* rows = new std::vector<CommandRow>{
      // ---- rows: keep one command per entry; add new ones at the end of their group ----

      // Online services.
      inline_command(
          "set_presence",
          [](AppHandle&, std::string env, std::string version) {
            set_presence_state(std::move(env), std::move(version));
          },
          arg::text("env"), arg::text("version")),
      inline_command("get_api_base", [](AppHandle& app) { return app.api_base_url(); }),
      inline_command("get_current_player_count", [](AppHandle&) { return player_count().load(); }),
      async_command("get_banner_images", [](AppHandle& app) { return get_banner_images(app); }),
      async_command("get_content_versions", [](AppHandle& app) { return get_content_versions(app); }),
      async_command(
          "get_content",
          [](AppHandle& app, std::string doc, std::optional<std::string> etag) -> Result<PageValue> {
            auto content = get_content(app, doc, std::move(etag));
            if (!content) return std::unexpected(std::move(content.error()));
            return content_response_json(*content);
          },
          arg::text("doc"), arg::optional_text("etag")),
      async_command(
          "get_game_notes",
          [](AppHandle& app, std::string env, std::string version) -> Result<PageValue> {
            auto notes = get_game_notes(app, env, version);
            if (!notes) return std::unexpected(std::move(notes.error()));
            return game_notes_json(*notes);
          },
          arg::text("env"), arg::text("version")),
      async_command("has_internet_access", [](AppHandle& app) { return has_internet_access(app); }),

      // Controls mapping.

      // Installation and updates.
      sync_command("cancel_download", [](AppHandle&) { operation_flags().download_cancelled.store(true); }),

      // Game launch and settings.
      sync_command("get_gpu_preference", [](AppHandle& app) { return load_settings(app.env()).gpu_dedicated; }),
      sync_command(
          "set_gpu_preference",
          [](AppHandle& app, bool enabled) { return save_gpu_dedicated_setting(enabled, app.env()); },
          arg::boolean("enabled")),
      async_command("launch", launch, arg::text("env"), arg::optional_boolean("allowMultiple")),
      async_command("stop_game", stop_game), async_command("is_game_running", is_game_running),
      async_command("open_game_folder", open_game_folder, arg::text("env")),
      async_command("get_game_options", get_game_options, arg::text("env")),
      async_command("set_game_options", set_game_options, arg::optional_text("language"), arg::optional_u8("scale")),
      async_command("get_gpu_info", get_gpu_info),

      // ---- end of rows ----
  };
  return *rows;
}

bool invoke_handler(Request& request) { return dispatch_request(command_table(), request); }

}  // namespace ql
