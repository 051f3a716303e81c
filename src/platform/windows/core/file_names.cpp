#include "lib/file_names.hpp"

#include <climits>

#include <windows.h>

namespace ql {

bool same_file_name(const std::filesystem::path::string_type& a, const std::filesystem::path::string_type& b) {
  if (a.size() != b.size() || a.size() > INT_MAX) return false;
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace ql
