#include "lib/operation_flags.hpp"

#include <array>
#include <mutex>
#include <span>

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

std::span<const Operation> excluded_by(Operation operation) {
  using enum Operation;
  static constexpr std::array kDownload{Migration, Download, Uninstall, LauncherUpdate};
  static constexpr std::array kMigration{Download, Migration, Uninstall, Launch, LauncherUpdate};
  static constexpr std::array kUninstall{Migration, Download, Uninstall, Launch, LauncherUpdate};
  static constexpr std::array kLaunch{Migration, Uninstall, Extraction, LauncherUpdate};
  static constexpr std::array kExtraction{Launch};
  static constexpr std::array kLauncherUpdate{Download, Migration, Uninstall, Launch, LauncherUpdate};
  switch (operation) {
    case Download:
      return kDownload;
    case Migration:
      return kMigration;
    case Uninstall:
      return kUninstall;
    case Launch:
      return kLaunch;
    case Extraction:
      return kExtraction;
    case LauncherUpdate:
      return kLauncherUpdate;
  }
  return {};
}

// The flag of an operation that runs once at a time; launches are counted instead.
std::atomic<bool>* flag_of(OperationFlags& flags, Operation operation) {
  switch (operation) {
    case Operation::Download:
      return &flags.download_in_progress;
    case Operation::Migration:
      return &flags.migration_in_progress;
    case Operation::Uninstall:
      return &flags.uninstall_in_progress;
    case Operation::Extraction:
      return &flags.extraction_in_progress;
    case Operation::LauncherUpdate:
      return &flags.launcher_update_in_progress;
    case Operation::Launch:
      return nullptr;
  }
  return nullptr;
}

bool is_running(OperationFlags& flags, Operation operation) {
  if (auto* flag = flag_of(flags, operation)) return flag->load();
  return flags.launches_starting.load() > 0;
}

}  // namespace

OperationClaim& OperationClaim::operator=(OperationClaim&& other) noexcept {
  if (this != &other) {
    release();
    flags_ = std::exchange(other.flags_, nullptr);
    operation_ = other.operation_;
  }
  return *this;
}

void OperationClaim::release() {
  OperationFlags* flags = std::exchange(flags_, nullptr);
  if (flags == nullptr) return;
  if (auto* flag = flag_of(*flags, operation_)) {
    flag->store(false);
  } else {
    flags->launches_starting.fetch_sub(1);
  }
}

std::expected<OperationClaim, Operation> claim_operation(Operation operation, OperationFlags& flags) {
  const std::lock_guard lock(gate_mutex());
  for (const Operation other : excluded_by(operation))
    if (is_running(flags, other)) return std::unexpected(other);
  if (auto* flag = flag_of(flags, operation)) {
    flag->store(true);
  } else {
    flags.launches_starting.fetch_add(1);
  }
  return OperationClaim(flags, operation);
}

AppError operation_refusal(Operation operation, Operation in_the_way) {
  switch (in_the_way) {
    case Operation::Migration:
      return app_error(ErrorKind::Busy, operation == Operation::Migration ? "A migration is already running"
                                                                          : "The game is being moved");
    case Operation::Download:
      return app_error(ErrorKind::Busy,
                       operation == Operation::Download ? "A download is already running" : "A download is running");
    case Operation::Uninstall:
      return app_error(ErrorKind::Busy, "The game is being uninstalled");
    case Operation::Launch:
      // The update does not wait for a running game, only for one being started from its folder.
      if (operation == Operation::LauncherUpdate) return app_error(ErrorKind::Busy, "The game is being started");
      // The launch is about to make the game run: to the player it already does.
      return app_error(ErrorKind::GameRunning, "The game is running");
    case Operation::Extraction:
      return app_error(ErrorKind::Busy, "The game is being updated");
    case Operation::LauncherUpdate:
      return app_error(ErrorKind::Busy, operation == Operation::LauncherUpdate ? "An update is already being installed"
                                                                               : "The launcher is being updated");
  }
  return app_error(ErrorKind::Busy, "The game's folders are busy");
}

Result<OperationClaim> claim_or_refuse(Operation operation, OperationFlags& flags) {
  auto claim = claim_operation(operation, flags);
  if (!claim) return std::unexpected(operation_refusal(operation, claim.error()));
  return std::move(*claim);
}

}  // namespace ql
