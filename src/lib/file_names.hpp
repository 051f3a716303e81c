#pragma once
// Whether two names in a path name the same entry, as the system compares them: byte for byte on
// Linux, ignoring letter case on Windows (its file systems do, with the system's own case table).
#include <filesystem>

namespace ql {

bool same_file_name(const std::filesystem::path::string_type& a, const std::filesystem::path::string_type& b);

}  // namespace ql
