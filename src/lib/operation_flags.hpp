#pragma once
// The process-wide flags that guard the operations on the game's folders (the download, the move of
// the install directory, the uninstall, a launch being started) and on the launcher itself (its
// update), and carry a request to cancel a download. Every access is a sequentially consistent atomic
// operation; claims go through one gate.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "lib/app_error.hpp"

namespace ql {

struct OperationFlags {
  std::atomic<bool> download_in_progress{false};
  std::atomic<bool> migration_in_progress{false};
  std::atomic<bool> download_cancelled{false};
  std::atomic<bool> uninstall_in_progress{false};
  // The download from its last game check on: the game's files are being replaced.
  std::atomic<bool> extraction_in_progress{false};
  // The launcher's own update, from its download to its restart.
  std::atomic<bool> launcher_update_in_progress{false};
  // Launches between their first check and their game showing up; several may run at once.
  std::atomic<std::uint32_t> launches_starting{0};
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

// The operations that change the game's folders or start the game from them, and the launcher's own
// update (its restart would cut any of them off). Extraction is the download's last stretch, claimed
// on top of the download's own claim from its last game check to its end.
enum class Operation : std::uint8_t { Download, Migration, Uninstall, Launch, Extraction, LauncherUpdate };

// What each operation excludes, in the order the refusals are given:
//   download:        a move, another download, an uninstall, a launcher update
//   move:            a download, another move, an uninstall, a launch being started, a launcher update
//   uninstall:       a move, a download, another uninstall, a launch being started, a launcher update
//   launch:          a move, an uninstall, an extraction, a launcher update (launches may overlap each
//                    other; the launch itself refuses a second start of a running game)
//   extraction:      a launch being started
//   launcher update: a download, a move, an uninstall, a launch being started, another launcher update
// A launch counts from its first check until its game shows up or its start window ends; after that the
// game check sees the game (the launcher's update does not wait for a running game).

// One claim of an operation, released however the operation ends. Move-only.
class OperationClaim {
 public:
  OperationClaim(OperationClaim&& other) noexcept
      : flags_(std::exchange(other.flags_, nullptr)), operation_(other.operation_) {}
  OperationClaim& operator=(OperationClaim&& other) noexcept;
  OperationClaim(const OperationClaim&) = delete;
  OperationClaim& operator=(const OperationClaim&) = delete;
  ~OperationClaim() { release(); }

  // Releases now; the destructor then does nothing.
  void release();

 private:
  friend std::expected<OperationClaim, Operation> claim_operation(Operation, OperationFlags&);
  OperationClaim(OperationFlags& flags, Operation operation) : flags_(&flags), operation_(operation) {}
  OperationFlags* flags_;
  Operation operation_;
};

// The one gate: checks every operation `operation` excludes and claims it in a single step, so that no
// two excluded operations can both start. On refusal, the operation in the way (the first in the order
// above); nothing is changed then.
[[nodiscard]] std::expected<OperationClaim, Operation> claim_operation(Operation operation,
                                                                       OperationFlags& flags = operation_flags());

// What `operation` answers when `in_the_way` holds the gate: busy "The game is being moved", "A download
// is running" ("A download is already running" to a download), "A migration is already running" (to a
// move), "The game is being uninstalled", "The game is being updated" (an extraction), "The launcher is
// being updated" ("An update is already being installed" to a launcher update); game_running "The game
// is running" for a launch being started (busy "The game is being started" to a launcher update, which
// does not wait for a running game).
AppError operation_refusal(Operation operation, Operation in_the_way);

// claim_operation with its refusal as the error.
Result<OperationClaim> claim_or_refuse(Operation operation, OperationFlags& flags = operation_flags());

}  // namespace ql
