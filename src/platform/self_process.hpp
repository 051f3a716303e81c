#pragma once
// The running program itself: where its executable lives, how it was started, and starting it again
// in its own place once an update has replaced it.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ql::platform {

// The running program's executable, with links resolved.
std::expected<std::filesystem::path, std::string> current_executable();

// The arguments the process was started with, the program's name first.
std::expected<std::vector<std::string>, std::string> current_arguments();

// Replaces the running process with `program` started with `arguments` (the program's name first).
// Answers only when that fails, with the reason.
std::string restart_as(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace ql::platform
