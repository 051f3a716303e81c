/*
 * Tests the error record that goes to the page. It checks that each ErrorKind keeps its fixed
 * numeric value, key and display name. It checks the JSON form, where absent members are left out,
 * and the Io text built from system error codes, with an optional context and a full-disk prefix.
 * It also checks how HTTP failures map to kinds and how invalid UTF-8 in a message is repaired.
 * Most checks are tables walked in a loop, so a new kind or mapping needs a new row.
 */
#include "lib/app_error.hpp"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "lib/launcher_error.hpp"

namespace ql {
namespace {

// One kind with the key the page sees (snake case) and the display name (the enumerator spelled as
// written).
struct KindCase {
  ErrorKind kind;
  const char* key;
  const char* name;
};

TEST(AppError, EveryKindHasItsKeyAndName) {
  const std::vector<KindCase> cases = {
      {ErrorKind::Network, "network", "Network"},
      {ErrorKind::Server, "server", "Server"},
      {ErrorKind::Io, "io", "Io"},
      {ErrorKind::NotInstalled, "not_installed", "NotInstalled"},
      {ErrorKind::GameRunning, "game_running", "GameRunning"},
      {ErrorKind::Busy, "busy", "Busy"},
      {ErrorKind::InvalidEnv, "invalid_env", "InvalidEnv"},
      {ErrorKind::Cancelled, "cancelled", "Cancelled"},
      {ErrorKind::DestinationNotEmpty, "destination_not_empty", "DestinationNotEmpty"},
      {ErrorKind::InvalidPath, "invalid_path", "InvalidPath"},
      {ErrorKind::InvalidOption, "invalid_option", "InvalidOption"},
      {ErrorKind::Corrupted, "corrupted", "Corrupted"},
      {ErrorKind::MissingRuntime, "missing_runtime", "MissingRuntime"},
  };
  // Ties the table to the enum's count, so adding a kind without adding a row fails here before
  // the loop runs.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(kErrorKindCount));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.key);
    // The row index must equal the kind's numeric value, because that value is what gets stored;
    // inserting or reordering enumerators would make stored kinds read back as others.
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i) << "kinds keep their stored byte";
    EXPECT_EQ(error_kind_key(c.kind), c.key);
    EXPECT_EQ(error_kind_name(c.kind), c.name);
    EXPECT_EQ(serialize_error_kind(c.kind), nlohmann::json(c.key));
    // The display text is the name, a colon and a space, then the message: Busy with message m
    // gives "Busy: m".
    EXPECT_EQ(app_error_display(app_error(c.kind, "m")), std::string(c.name) + ": m");
  }
}

TEST(AppError, JsonFormListsPresentMembersInKeyOrder) {
  struct Case {
    AppError error;
    const char* text;
  };
  // Absent optional members are left out rather than written as null, and keys come out sorted
  // (code, kind, message, status). An empty message is still written, as the last case shows.
  const std::vector<Case> cases = {
      {AppError{ErrorKind::Server, "Not found", 404, "NO_DOC"},
       R"({"code":"NO_DOC","kind":"server","message":"Not found","status":404})"},
      {AppError{ErrorKind::MissingRuntime, "VCRUNTIME140.dll is missing", {}, "VCRUNTIME_MISSING_X64"},
       R"({"code":"VCRUNTIME_MISSING_X64","kind":"missing_runtime","message":"VCRUNTIME140.dll is missing"})"},
      {app_error(ErrorKind::InvalidEnv, "Unknown environment"),
       R"({"kind":"invalid_env","message":"Unknown environment"})"},
      {AppError{ErrorKind::Server, "", 500, {}}, R"({"kind":"server","message":"","status":500})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_app_error(c.error).dump(), c.text);
  }
}

TEST(AppError, EmptyMessageKeepsTheSeparator) {
  EXPECT_EQ(app_error_display(app_error(ErrorKind::Io, "")), "Io: ");
  // The display form shows only the kind and the message, never the status or the code.
  EXPECT_EQ(app_error_display(AppError{ErrorKind::Server, "x", 404, "C"}), "Server: x") << "status and code not shown";
}

TEST(AppError, IoFailureCarriesSystemTextAndNumber) {
  const AppError error = app_error_from_io(std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(error.kind, ErrorKind::Io);
  // The message is the system's own strerror text followed by the code's number in the form "(os
  // error N)". An Io error from a system code has no HTTP status and no code.
  EXPECT_EQ(error.message, std::string(std::strerror(ENOENT)) + " (os error " + std::to_string(ENOENT) + ")");
  EXPECT_FALSE(error.status);
  EXPECT_FALSE(error.code);
  // A failed background task is also reported as an Io error.
  EXPECT_EQ(app_error_from_task("task ended").kind, ErrorKind::Io);
}

// A full disk (or quota) says so in its text, whichever write met it; other failures keep the system's.
TEST(AppError, AFullDiskSaysSo) {
  struct Case {
    std::error_code error;
    bool full;
  };
  // Both the portable errc value and the raw ENOSPC system code count as a full disk. EDQUOT is
  // only tested where the platform defines it.
  const Case cases[] = {
      {std::make_error_code(std::errc::no_space_on_device), true},
      {std::error_code(ENOSPC, std::system_category()), true},
#ifdef EDQUOT
      {std::error_code(EDQUOT, std::system_category()), true},
#endif
      {std::make_error_code(std::errc::permission_denied), false},
      {std::make_error_code(std::errc::read_only_file_system), false},
  };
  for (const Case& c : cases) {
    const AppError error = app_error_from_io(c.error);
    EXPECT_EQ(error.kind, ErrorKind::Io);
    // Only full-disk errors get the prefix, yet every message, full or not, ends with the code's
    // own number.
    EXPECT_EQ(error.message.starts_with("Not enough free space: "), c.full) << error.message;
    EXPECT_TRUE(error.message.ends_with(" (os error " + std::to_string(c.error.value()) + ")")) << error.message;
  }
}

// The one translation of an error code and what was being done into the page's record.
TEST(AppError, AnErrorCodeWithItsContextIsOneIoRecord) {
  struct Case {
    std::error_code error;
    std::string context;
    std::string message;
  };
  const std::error_code missing(ENOENT, std::system_category());
  const std::error_code full(ENOSPC, std::system_category());
  // A non-empty context goes in front of the text, followed by a colon and a space. An empty
  // context adds nothing, not even the separator.
  const Case cases[] = {
      {missing, "", "No such file or directory (os error 2)"},
      {missing, "Cannot remove /x/input.json", "Cannot remove /x/input.json: No such file or directory (os error 2)"},
      {std::make_error_code(std::errc::permission_denied), "Cannot read the process list",
       "Cannot read the process list: Permission denied (os error 13)"},
      {std::error_code(ENOEXEC, std::system_category()), "Failed to launch game",
       "Failed to launch game: Exec format error (os error 8)"},
      // The page tells a full disk by the message's beginning; after a context it still says so.
      {full, "", "Not enough free space: No space left on device (os error 28)"},
      {full, "Cannot write /x/settings.json",
       "Cannot write /x/settings.json: Not enough free space: No space left on device (os error 28)"},
      // The launcher's own conditions are their text alone: the system gave no number.
      {make_error_code(LauncherErrc::unknown_path), "", "unknown path"},
      {make_error_code(LauncherErrc::no_arguments), "cannot read the process's arguments",
       "cannot read the process's arguments: the process has no arguments"},
      {make_error_code(LauncherErrc::arguments_not_unicode), "", "the process's arguments are not valid Unicode"},
      {make_error_code(LauncherErrc::argument_not_utf8), "cannot start /x",
       "cannot start /x: an argument is not valid UTF-8"},
      {make_error_code(LauncherErrc::environment_not_settable), "Failed to launch game",
       "Failed to launch game: an environment variable cannot be set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(app_error_from_io(c.error, c.context), (AppError{ErrorKind::Io, c.message, {}, {}}));
  }
  EXPECT_EQ(app_error_from_io(missing), app_error_from_io(missing, "")) << "no context is the text alone";
}

TEST(AppError, HttpFailuresMapByClass) {
  struct Case {
    HttpFailure failure;
    ErrorKind kind;
    std::optional<std::uint16_t> status;
  };
  // A Status failure becomes a Server error that carries the HTTP status. A Decode failure is a
  // Server error without a status, and a Transport failure is a Network error. In every case the
  // message is the failure's text unchanged, and no code is set.
  const std::vector<Case> cases = {
      {{HttpFailure::Class::Status, "HTTP status client error (404 Not Found) for url (https://x/y)", 404},
       ErrorKind::Server,
       404},
      {{HttpFailure::Class::Decode, "error decoding response body", {}}, ErrorKind::Server, {}},
      {{HttpFailure::Class::Transport, "connection refused", {}}, ErrorKind::Network, {}},
      {{HttpFailure::Class::Transport, "operation timed out", {}}, ErrorKind::Network, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.message);
    const AppError error = app_error_from_http(c.failure);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(error.message, c.failure.message);
    EXPECT_FALSE(error.code);
  }
}

TEST(AppError, InvalidUtf8MessageSerialisesWithReplacementCharacters) {
  // \xFF is never valid in UTF-8, and the \xC3 at the very end begins a sequence that never
  // finishes.
  const AppError error = app_error(ErrorKind::Io, "bad \xFF name \xC3");
  std::string text;
  // Serialising must not throw on bad bytes; the expected text shows each invalid sequence
  // replaced by one replacement character.
  ASSERT_NO_THROW(text = serialize_app_error(error).dump());
  EXPECT_EQ(text, "{\"kind\":\"io\",\"message\":\"bad \xEF\xBF\xBD name \xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace ql
