/*
 * Builds the AppError records the commands fail with, and their display and JSON forms. Each
 * conversion picks a kind: HTTP status and decode failures become Server, transport failures
 * Network, and io and task failures Io. The kind table maps each ErrorKind, by its numeric value,
 * to the key sent to the page and the display name.
 */
#include "lib/app_error.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "lib/decimal.hpp"
#include "lib/launcher_error.hpp"
#include "lib/utf8.hpp"

namespace ql {
namespace {

struct KindNames {
  std::string_view key;
  std::string_view name;
};

// Rows must follow ErrorKind's declaration order, because the key and name lookups index this
// array by the enum value.
constexpr std::array<KindNames, kErrorKindCount> kKinds{{
    {"network", "Network"},
    {"server", "Server"},
    {"io", "Io"},
    {"not_installed", "NotInstalled"},
    {"game_running", "GameRunning"},
    {"busy", "Busy"},
    {"invalid_env", "InvalidEnv"},
    {"cancelled", "Cancelled"},
    {"destination_not_empty", "DestinationNotEmpty"},
    {"invalid_path", "InvalidPath"},
    {"invalid_option", "InvalidOption"},
    {"corrupted", "Corrupted"},
    {"missing_runtime", "MissingRuntime"},
}};

}  // namespace

AppError app_error(ErrorKind kind, std::string message) { return AppError{kind, std::move(message), {}, {}}; }

AppError network_error(std::string message) { return app_error(ErrorKind::Network, std::move(message)); }

AppError app_error_from_http(const HttpFailure& failure) {
  switch (failure.klass) {
    case HttpFailure::Class::Status:
      // Only a status failure carries the status code into the record.
      return AppError{ErrorKind::Server, failure.message, failure.status, {}};
    case HttpFailure::Class::Decode:
      return app_error(ErrorKind::Server, failure.message);
    case HttpFailure::Class::Transport:
      // Transport breaks out to the `network_error` after the switch, which also covers any other
      // class value.
      break;
  }
  return network_error(failure.message);
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == launcher_category()) return error.message();
  // For a system error with value 5, this gives "<system text> (os error 5)"; a launcher condition
  // gets its message alone.
  return error.message() + " (os error " + decimal(error.value()) + ")";
}

namespace {

bool is_disk_full(const std::error_code& error) {
  if (error == std::errc::no_space_on_device) return true;
#ifdef _WIN32
  // ERROR_HANDLE_DISK_FULL and ERROR_DISK_FULL.
  return error.category() == std::system_category() && (error.value() == 39 || error.value() == 112);
#else
  // Outside Windows, an exceeded disk quota (EDQUOT) is reported as a full disk too, from either
  // category.
  return (error.category() == std::system_category() || error.category() == std::generic_category()) &&
         error.value() == EDQUOT;
#endif
}

}  // namespace

AppError app_error_from_io(const std::error_code& error, std::string_view context) {
  std::string message(context);
  if (!message.empty()) message += ": ";
  // A full disk says so before the system's text: without a context, the page tells it by that beginning.
  if (is_disk_full(error)) message += std::string(kDiskFullPrefix) + ": ";
  message += os_error_text(error);
  return app_error(ErrorKind::Io, std::move(message));
}

AppError app_error_from_io(std::string message) { return app_error(ErrorKind::Io, std::move(message)); }

AppError app_error_from_task(std::string message) { return app_error(ErrorKind::Io, std::move(message)); }

// `at` throws std::out_of_range for a value outside the table.
std::string_view error_kind_key(ErrorKind kind) { return kKinds.at(static_cast<std::size_t>(kind)).key; }

std::string_view error_kind_name(ErrorKind kind) { return kKinds.at(static_cast<std::size_t>(kind)).name; }

std::string app_error_display(const AppError& error) {
  std::string text(error_kind_name(error.kind));
  text += ": ";
  text += error.message;
  return text;
}

nlohmann::json serialize_error_kind(ErrorKind kind) { return std::string(error_kind_key(kind)); }

nlohmann::json serialize_app_error(const AppError& error) {
  // nlohmann::json keeps object members sorted by key, which gives code, kind, message, status.
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = serialize_error_kind(error.kind);
  out["message"] = utf8_lossy(error.message);
  // An absent status or code is left out of the object rather than written as null.
  if (error.status) out["status"] = *error.status;
  if (error.code) out["code"] = utf8_lossy(*error.code);
  return out;
}

}  // namespace ql
