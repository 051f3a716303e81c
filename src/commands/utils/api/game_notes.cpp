#include "commands/utils/api/game_notes.hpp"

#include "commands/utils/api/api_request.hpp"
#include "commands/utils/api/api_response.hpp"
#include "commands/utils/api/json_body.hpp"
#include "lib/ascii.hpp"
#include "lib/install_base.hpp"
#include "lib/try.hpp"

namespace ql {

nlohmann::ordered_json game_notes_json(const GameNotes& notes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["notes"] = notes.notes;
  out["published_at"] =
      notes.published_at ? nlohmann::ordered_json(*notes.published_at) : nlohmann::ordered_json(nullptr);
  return out;
}

json_reader::Read<GameNotes> read_game_notes(std::string_view text) {
  namespace jr = json_reader;
  auto value = QL_TRY(jr::parse(text));
  if (value.type == jr::Value::Type::Array && value.items.size() != 2) {
    return std::unexpected("invalid length " + std::to_string(value.items.size()) +
                           ", expected struct GameNotes with 2 elements");
  }
  std::optional<std::string> notes;
  std::optional<std::string> published_at;
  const jr::Field fields[] = {
      {"notes", jr::store_into(notes, jr::read_string)},
      {"published_at", jr::store_into(published_at, jr::read_optional_string)},
  };
  QL_TRY(jr::read_record(value, fields, "struct GameNotes"));
  if (!notes) return std::unexpected(jr::missing_field("notes"));
  return GameNotes{std::move(*notes), std::move(published_at)};
}

Result<std::string> game_notes_path(std::string_view env, std::string_view version) {
  if (!is_environment_name(env))
    return std::unexpected(app_error(ErrorKind::InvalidEnv, std::string(kUnknownEnvironment)));
  bool valid = !version.empty() && version != "." && version != "..";
  for (char c : version)
    if (!(ascii::is_digit(c) || c == '.')) valid = false;
  if (!valid) return std::unexpected(app_error(ErrorKind::InvalidOption, "Invalid version"));
  std::string path = "/games/notes/";
  path += server_channel(env);
  path += '/';
  path += version;
  return path;
}

namespace {

Result<GameNotes> read_game_notes_response(Result<HttpResponse> sent) {
  auto response = QL_TRY(std::move(sent));
  auto checked = QL_TRY(check_api_response(std::move(response)));
  if (auto error = body_read_error(checked)) return std::unexpected(std::move(*error));
  auto notes = read_game_notes(checked.body);
  if (!notes) return std::unexpected(body_decode_error(checked, notes.error()));
  return std::move(*notes);
}

}  // namespace

Result<GameNotes> fetch_game_notes(const AppHandle& app, std::string_view env, std::string_view version) {
  auto path = QL_TRY(game_notes_path(env, version));
  return read_game_notes_response(send_api_request(api_request(app, path)));
}

Later<PageValue> get_game_notes(AppHandle& app, std::string_view env, std::string_view version) {
  auto path = game_notes_path(env, version);
  if (!path) return Later<PageValue>::ready(std::unexpected(std::move(path.error())));
  return read_later(app.runtime(), start_api_request(api_request(app, *path)),
                    [](Result<HttpResponse> sent) -> Result<PageValue> {
                      return game_notes_json(QL_TRY(read_game_notes_response(std::move(sent))));
                    });
}

}  // namespace ql
