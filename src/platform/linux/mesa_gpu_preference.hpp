#pragma once
// The dedicated-GPU preference through Mesa's render-offload switch "DRI_PRIME".
#include <memory>
#include <optional>
#include <string>

#include "lib/env.hpp"
#include "platform/gpu_preference.hpp"

namespace ql::platform {

// Mesa's render-offload switch: 1 picks the other (usually the dedicated) GPU.
inline constexpr const char* kMesaOffloadVariable = "DRI_PRIME";

// `inherited`: the switch as the launcher's parent gave it, before start-up may set it; `current`: the
// launcher's own environment, which the game inherits (it must outlive the preference).
std::shared_ptr<GpuPreference> make_mesa_gpu_preference(std::optional<std::string> inherited, const EnvSource& current);

}  // namespace ql::platform
