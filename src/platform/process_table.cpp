#include "platform/process_table.hpp"

namespace ql::platform {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_process_name(std::string_view name, std::string_view wanted) {
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (ascii_lower(name[i]) != ascii_lower(wanted[i])) return false;
  return true;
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
