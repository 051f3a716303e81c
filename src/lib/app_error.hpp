#pragma once
// The error record every command fails with, and the conversions from platform failures.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace ql {

enum class ErrorKind : std::uint8_t {
  Network,
  Server,
  Io,
  NotInstalled,
  GameRunning,
  Busy,
  InvalidEnv,
  Cancelled,
  DestinationNotEmpty,
  InvalidPath,
  InvalidOption,
  Corrupted,
  MissingRuntime,
};

inline constexpr int kErrorKindCount = 13;

struct AppError {
  ErrorKind kind = ErrorKind::Io;
  std::string message;
  std::optional<std::uint16_t> status;
  std::optional<std::string> code;

  friend bool operator==(const AppError&, const AppError&) = default;
};

template <class T>
using Result = std::expected<T, AppError>;

// How the HTTP client describes a failed request; the client fills it, the error record maps it.
struct HttpFailure {
  enum class Class : std::uint8_t {
    Status,     // a response whose status the client reports as a failure
    Decode,     // a body that could not be decoded
    Transport,  // building, connecting, sending, redirects, reading the body, upgrading
  };
  Class klass = Class::Transport;
  std::string message;  // names the URL (without its query) when known
  std::optional<std::uint16_t> status;
};

AppError app_error(ErrorKind kind, std::string message);
AppError network_error(std::string message);
AppError app_error_from_http(const HttpFailure& failure);
// What an io failure of a full disk (or of a quota) begins with.
inline constexpr std::string_view kDiskFullPrefix = "Not enough free space";

// The one translation of an error code (the system's, or the launcher's own of launcher_error.hpp) into
// the page's record: kind io, the message "<context>: <text>", or the text alone without a context. The
// text is the system's own followed by " (os error N)", a full disk's beginning with kDiskFullPrefix and
// ": "; a launcher condition's is its message alone.
AppError app_error_from_io(const std::error_code& error, std::string_view context = {});
// A failure without an OS error number (a library's own text).
AppError app_error_from_io(std::string message);
AppError app_error_from_task(std::string message);

std::string_view error_kind_key(ErrorKind kind);
std::string_view error_kind_name(ErrorKind kind);
std::string app_error_display(const AppError& error);

nlohmann::json serialize_error_kind(ErrorKind kind);
// Members in ascending key order (code, kind, message, status); absent ones are left out.
nlohmann::json serialize_app_error(const AppError& error);

// The text of an error code as the io conversion renders it, without the full disk's beginning: the
// system's text + " (os error N)", or a launcher condition's message alone.
std::string os_error_text(const std::error_code& error);

}  // namespace ql
