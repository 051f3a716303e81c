#pragma once
// The Linux process table over a /proc tree (the root is injectable so tests can read a crafted one).
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/process_table.hpp"

namespace ql::platform {

struct ProcStat {
  std::string name;  // between the first "(" and the last ")"
  char state = '?';
};

// The name and state of one "stat" line; nothing when the line has no "(...)" and state.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

std::shared_ptr<ProcessTable> make_proc_process_table(std::filesystem::path proc_root = "/proc");

}  // namespace ql::platform
