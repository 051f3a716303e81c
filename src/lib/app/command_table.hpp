#pragma once
// The launcher's command table: one row per command the page may call.
#include <span>

#include "lib/dispatch.hpp"

namespace ql {

std::span<const CommandRow> command_table();

}  // namespace ql
