#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "lib/fd.hpp"
#include "platform/linux/proc_tree.hpp"

namespace ql::platform {
namespace {

// A stat line is short; the command name is at most 64 bytes even for kernel threads.
constexpr std::size_t kStatLimit = 4096;

std::optional<std::string> read_stat(const std::filesystem::path& path) {
  auto fd = open_fd(path, {Access::Read});
  if (!fd) return std::nullopt;
  std::array<std::byte, kStatLimit> buffer{};
  std::size_t used = 0;
  while (used < buffer.size()) {
    auto got = read_some(*fd, std::span(buffer).subspan(used));
    if (!got) return std::nullopt;
    if (*got == 0) break;
    used += *got;
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()), used);
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t pid = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, pid);
  if (ec != std::errc() || ptr != end || text.empty() || pid == 0) return std::nullopt;
  return pid;
}

bool has_ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

class ProcProcessTable final : public ProcessTable {
 public:
  explicit ProcProcessTable(std::filesystem::path root) : root_(std::move(root)) {}

  std::expected<std::vector<ProcessEntry>, std::error_code> list() override {
    std::error_code error;
    std::filesystem::directory_iterator it(root_, error);
    if (error) return std::unexpected(error);
    std::vector<ProcessEntry> processes;
    // An increment that fails ends the iteration with the error set: the list read so far is no answer.
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
      const auto pid = parse_pid(it->path().filename().native());
      if (!pid) continue;
      // A process that ends between the listing and this read simply drops out.
      auto line = read_stat(it->path() / "stat");
      if (!line) continue;
      auto stat = parse_proc_stat(*line);
      if (!stat || has_ended(stat->state)) continue;
      processes.push_back({*pid, std::move(stat->name)});
    }
    if (error) return std::unexpected(error);
    return processes;
  }

  std::expected<void, std::error_code> kill(std::uint32_t pid, std::string_view name) override {
    // The descriptor pins the process: after the name check below, a signal through it can only reach
    // that same process, never one that reused the pid.
    const long opened = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (opened < 0) {
      if (errno == ESRCH) return {};
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    UniqueFd pidfd(static_cast<int>(opened));
    auto line = read_stat(root_ / std::to_string(pid) / "stat");
    if (!line) return {};
    auto stat = parse_proc_stat(*line);
    if (!stat || has_ended(stat->state) || !same_process_name(stat->name, name)) return {};
    if (syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) != 0) {
      if (errno == ESRCH) return {};
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return {};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // ") S ...": the state is the first character after the blank that follows the name.
  if (close + 2 >= line.size() || line[close + 1] != ' ') return std::nullopt;
  return ProcStat{std::string(line.substr(open + 1, close - open - 1)), line[close + 2]};
}

std::shared_ptr<ProcessTable> make_proc_process_table(std::filesystem::path proc_root) {
  return std::make_shared<ProcProcessTable>(std::move(proc_root));
}

std::shared_ptr<ProcessTable> make_process_table() { return make_proc_process_table(); }

}  // namespace ql::platform
