#pragma once
// The held-file replace's fallback, named here for its tests.
#include <filesystem>
#include <system_error>

namespace ql::platform::windows {

// For a target held open with delete sharing where the file system has no POSIX-semantics rename: the
// target moves aside to "<name>.replaced-<16 random hex digits>", `from` takes its name, and the aside
// file is deleted (it goes once its last holder lets go). A failed second move puts the target back. A
// crash between the two moves leaves no file at the target's name: settle_replaced_file, which every
// reader goes through, then brings the aside back. `between_moves` runs between the two moves (tests
// end the process there); the launcher passes none.
std::error_code replace_beside(const std::filesystem::path& from, const std::filesystem::path& to,
                               void (*between_moves)() = nullptr);

}  // namespace ql::platform::windows
