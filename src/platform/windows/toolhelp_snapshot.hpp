#pragma once
// The system's process list (a Toolhelp snapshot) and the kill that re-checks a process's name.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ql::platform::windows {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;  // the executable's file name, UTF-8 (lossy where the system's name is not valid UTF-16)
};

// Every process running at the call; the system's error when no snapshot can be taken or read whole.
std::expected<std::vector<ProcessEntry>, std::error_code> list_processes();

// Opens the process, checks that its executable is still named `expected_name` ignoring ASCII case (a
// process id may have been reused since the list was taken) and terminates it. ERROR_NOT_FOUND when another program now
// holds the id.
std::error_code kill_process(std::uint32_t pid, std::string_view expected_name);

}  // namespace ql::platform::windows
