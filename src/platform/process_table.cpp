#include "platform/process_table.hpp"

#include "lib/ascii.hpp"

namespace ql::platform {

bool same_process_name(std::string_view name, std::string_view wanted) {
  return ascii::equal_ignoring_case(name, wanted);
}

std::vector<std::uint32_t> pids_named(ProcessTable& table, std::string_view name) {
  std::vector<std::uint32_t> pids;
  auto processes = table.list();
  if (!processes) return pids;
  for (const auto& process : *processes)
    if (same_process_name(process.name, name)) pids.push_back(process.pid);
  return pids;
}

}  // namespace ql::platform
