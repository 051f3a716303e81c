#pragma once
// The three process-wide flags that guard the two long operations on the game's folders (the download
// and the move of the install directory) and carry a request to cancel a download. Every access is a
// sequentially consistent atomic operation; no lock guards them.
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace ql {

struct OperationFlags {
  std::atomic<bool> download_in_progress{false};
  std::atomic<bool> migration_in_progress{false};
  std::atomic<bool> download_cancelled{false};
};

// The process's flags: all false at start, never stored.
OperationFlags& operation_flags();

// Holds a claimed flag and clears it however the operation ends. Move-only.
class FlagClaim {
 public:
  // Exchanges `flag` with true: a claim when it was false, nothing (and the holder's flag untouched)
  // when another operation holds it.
  [[nodiscard]] static std::optional<FlagClaim> claim(std::atomic<bool>& flag);

  FlagClaim(FlagClaim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  FlagClaim& operator=(FlagClaim&& other) noexcept;
  FlagClaim(const FlagClaim&) = delete;
  FlagClaim& operator=(const FlagClaim&) = delete;
  ~FlagClaim() { release(); }

  // Clears the flag now; the destructor then does nothing.
  void release();

 private:
  explicit FlagClaim(std::atomic<bool>& flag) : flag_(&flag) {}
  std::atomic<bool>* flag_;
};

// Why the gate refused a claim.
enum class GateRefusal : std::uint8_t {
  OtherRunning,    // the other operation holds its flag
  AlreadyRunning,  // this operation's flag is already held
};

// The one gate that makes "check the other operation's flag, then claim my own" a single step, so a
// download and a move of the install directory can never both start. Every claim of
// download_in_progress or migration_in_progress goes through it.
[[nodiscard]] std::expected<FlagClaim, GateRefusal> claim_exclusive(std::atomic<bool>& mine,
                                                                    const std::atomic<bool>& other);

// Held while a check of a flag must not interleave with a claim (the launch's move check while it starts
// the game). Keep it short: it blocks every claim.
[[nodiscard]] std::unique_lock<std::mutex> lock_operation_gate();

}  // namespace ql
