#include "tests/support/temp_dir.hpp"

#include <stdexcept>

#include <stdlib.h>

#include "lib/folder_tree.hpp"

namespace ql::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ql-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The C++ library's removal holds a folder open per level; the core's reaches any depth.
TempDir::~TempDir() { (void)remove_tree(path_); }

}  // namespace ql::test
