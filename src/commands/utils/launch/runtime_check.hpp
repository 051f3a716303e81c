#pragma once
// The game needs the run-time library "vcruntime140.dll" of its own architecture, beside it or in the
// matching system folder. Lenient: an executable that cannot be read or is no x86/x64 program passes,
// and so does any game outside Windows while "WINDIR" is unset (its system folder is unknown there).
#include <filesystem>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/env.hpp"

namespace ql {

inline constexpr std::string_view kSimulateMissingRuntime = "QUILLOMARCH_SIMULATE_MISSING_VCRUNTIME";

// missing_runtime with the code "VCRUNTIME_MISSING_X86" or "VCRUNTIME_MISSING_X64" when the library is
// found nowhere, or always while the simulation variable is set.
Result<void> check_vc_runtime(const std::filesystem::path& game_exe, const EnvSource& env);

}  // namespace ql
