#pragma once
// The running program itself: where its executable lives, how it was started, starting it again in
// its own place once an update has replaced it, and starting the update's installer. Failures are the
// system's error codes, or the launcher's own (lib/launcher_error.hpp) where the system gives none.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ql::platform {

// How an update takes the running program's place. Windows replaces no running image: its update is an
// installer, started before the launcher ends. Elsewhere the package replaces the executable, which is
// then started again.
enum class UpdateStyle { ReplaceAndRestart, RunInstaller };
UpdateStyle update_style();

// The running program's executable, with links resolved.
std::expected<std::filesystem::path, std::error_code> current_executable();

// The arguments the process was started with, the program's name first; LauncherErrc::no_arguments when
// there are none, LauncherErrc::arguments_not_unicode when they cannot be read as Unicode.
std::expected<std::vector<std::string>, std::error_code> current_arguments();

// Replaces the running process with `program` started with `arguments` (the program's name first).
// Answers only when that fails, with the reason.
std::error_code restart_as(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The program that opens an update's installer package: Windows' installer (msiexec in the system
// folder). Empty where updates are no installers.
std::filesystem::path package_installer();

// Starts `program` with `arguments` (without the program's name) as a process of its own that outlives
// this one, inheriting only the standard input, output and error, and returns once it runs;
// LauncherErrc::argument_not_utf8 for an argument the system cannot be given.
std::expected<void, std::error_code> start_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments);

}  // namespace ql::platform
