#pragma once
// Unpacks a downloaded game archive into an environment folder and records the installed version.
#include <filesystem>
#include <string_view>

#include "lib/app_error.hpp"

namespace ql {

// "meta.txt" in `destination` reads "0.0.0" while the entries are written and `version` only once all
// of them are. Entries with unsafe names are skipped (one log line each); every failure is kind io and
// stops at once, leaving what was written. Blocking: run it on the blocking pool.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                             std::string_view version);

}  // namespace ql
