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

}  // namespace ql
