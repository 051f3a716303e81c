#include "lib/operation_flags.hpp"

namespace ql {

OperationFlags& operation_flags() {
  static auto* flags = new OperationFlags();  // leaked: read by detached tasks until the process ends
  return *flags;
}

std::optional<FlagClaim> FlagClaim::claim(std::atomic<bool>& flag) {
  if (flag.exchange(true)) return std::nullopt;
  return FlagClaim(flag);
}

FlagClaim& FlagClaim::operator=(FlagClaim&& other) noexcept {
  if (this != &other) {
    release();
    flag_ = std::exchange(other.flag_, nullptr);
  }
  return *this;
}

void FlagClaim::release() {
  if (flag_ != nullptr) std::exchange(flag_, nullptr)->store(false);
}

namespace {
std::mutex& gate_mutex() {
  static auto* mutex = new std::mutex();  // leaked, like the flags
  return *mutex;
}
}  // namespace

std::expected<FlagClaim, GateRefusal> claim_exclusive(std::atomic<bool>& mine, const std::atomic<bool>& other) {
  const std::lock_guard lock(gate_mutex());
  if (other.load()) return std::unexpected(GateRefusal::OtherRunning);
  auto claim = FlagClaim::claim(mine);
  if (!claim) return std::unexpected(GateRefusal::AlreadyRunning);
  return std::move(*claim);
}

std::unique_lock<std::mutex> lock_operation_gate() { return std::unique_lock(gate_mutex()); }

}  // namespace ql
