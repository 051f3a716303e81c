#include "lib/file_names.hpp"

namespace ql {

bool same_file_name(const std::filesystem::path::string_type& a, const std::filesystem::path::string_type& b) {
  return a == b;
}

}  // namespace ql
