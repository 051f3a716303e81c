#include "lib/dispatch.hpp"

#include <cmath>
#include <memory>

#include "lib/task_runtime.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"

namespace ql {

std::string shown_command_name(std::string_view name) {
  if (name.size() <= kShownNameLimit) return std::string(name);
  return std::string(utf8_prefix(name, kShownNameLimit)) + "\xE2\x80\xA6";  // an ellipsis
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + shown_command_name(name) + " not found";
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += shown_command_name(command);
  text += "`: ";
  text += reason;
  return text;
}

bool dispatch_request(std::span<const CommandRow> table, Request& request) {
  const CommandRow* row = nullptr;
  for (const auto& candidate : table) {
    if (candidate.name == request.name) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return false;

  if (!request.app) {
    request.resolver.reject(serialize_app_error(app_error_from_task("no application handle for this request")));
    return true;
  }
  // Nothing may escape into the shell's event loop: whatever fails here answers the request instead.
  const auto answer_failure = [](Request& r) {
    r.resolver.reject(serialize_app_error(app_error_from_task("the command could not be run")));
  };
  if (row->mode != CommandMode::Async) {
    try {
      row->run(request);
    } catch (...) {
      answer_failure(request);
    }
    return true;
  }
  // The task owns the request; should it never run, dropping it rejects through the resolver.
  std::shared_ptr<Request> owned;
  try {
    owned = std::make_shared<Request>(std::move(request));
    owned->app->runtime().spawn([owned, run = row->run] { run(*owned); });
  } catch (...) {
    answer_failure(owned ? *owned : request);
  }
  return true;
}

namespace arg {
namespace {

template <class T>
json_reader::Read<std::optional<T>> optional(const nlohmann::json* value,
                                             json_reader::Read<T> (*read)(const nlohmann::json&)) {
  if (value == nullptr || value->is_null()) return std::optional<T>();
  auto read_value = QL_TRY(read(*value));
  return std::optional<T>(std::move(read_value));
}

}  // namespace

json_reader::Read<std::string> Text::read(const nlohmann::json* value) const {
  if (value == nullptr) return std::unexpected(json_reader::missing_field(key));
  return json_reader::read_string(*value);
}

json_reader::Read<std::optional<std::string>> OptionalText::read(const nlohmann::json* value) const {
  return optional<std::string>(value, &json_reader::read_string);
}

json_reader::Read<bool> Boolean::read(const nlohmann::json* value) const {
  if (value == nullptr) return std::unexpected(json_reader::missing_field(key));
  return json_reader::read_bool(*value);
}

json_reader::Read<std::optional<bool>> OptionalBoolean::read(const nlohmann::json* value) const {
  return optional<bool>(value, &json_reader::read_bool);
}

json_reader::Read<std::optional<std::uint8_t>> OptionalU8::read(const nlohmann::json* value) const {
  return optional<std::uint8_t>(value, &json_reader::read_u8);
}

json_reader::Read<std::optional<double>> OptionalNumber::read(const nlohmann::json* value) const {
  if (value == nullptr || value->is_null()) return std::optional<double>();
  const double number = value->is_number() ? value->get<double>() : -1.0;
  if (!std::isfinite(number) || number < 0)
    return std::unexpected(json_reader::invalid_type(*value, "a number of 0 or more"));
  return std::optional<double>(number);
}

}  // namespace arg

namespace dispatch_detail {

const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  // Arguments that are not an object hold no keys: a command without arguments still runs.
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  if (it == args.end()) return nullptr;
  return &*it;
}

void reject_invalid_args(Request& request, std::string_view key, const json_reader::Reason& reason) {
  request.resolver.reject(invalid_args_text(key, request.name, reason));
}

void reject_app_error(Request& request, const AppError& error) { request.resolver.reject(serialize_app_error(error)); }

void reject_exception(Request& request, std::exception_ptr error) {
  std::string message = "command failed";
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    message = std::string("command failed: ") + e.what();
  } catch (...) {  // NOLINT(bugprone-empty-catch)
    // Anything else thrown names nothing: the plain message stands.
  }
  request.resolver.reject(serialize_app_error(app_error_from_task(std::move(message))));
}

}  // namespace dispatch_detail

}  // namespace ql
