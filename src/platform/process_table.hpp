#pragma once
// The system's process list and the forced end of one process. Implementations: /proc on Linux,
// a process snapshot on Windows.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ql::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  // The executable's file name as the system reports it (on Linux the kernel's command name).
  std::string name;

  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // A fresh snapshot of the live processes, in the system's order; processes that have ended (zombies
  // included) are left out. Fails, with the system's error, when the system's list cannot be read.
  virtual std::expected<std::vector<ProcessEntry>, std::error_code> list() = 0;
  // Forcibly ends `pid` when it is still a process whose name equals `name` ignoring ASCII case. A
  // process that has ended meanwhile, or whose pid now belongs to another program, counts as ended
  // and is not touched. The error is the system's.
  virtual std::expected<void, std::error_code> kill(std::uint32_t pid, std::string_view name) = 0;
};

std::shared_ptr<ProcessTable> make_process_table();

// True when `name` equals `wanted` byte for byte after ASCII lower-casing of both.
bool same_process_name(std::string_view name, std::string_view wanted);

// The ids of the listed processes named `name` (ignoring ASCII case), e.g. pids_named(table,
// "rubyw.exe"); empty when the list cannot be read.
std::vector<std::uint32_t> pids_named(ProcessTable& table, std::string_view name);

}  // namespace ql::platform
