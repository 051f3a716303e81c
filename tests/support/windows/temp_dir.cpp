// The temporary-folder fixture for the Windows build (no mkdtemp there): a fresh folder with a random
// name, created exclusively.
#include <random>
#include <stdexcept>

#include "tests/support/temp_dir.hpp"

#include "lib/folder_tree.hpp"

namespace ql::test {

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("ql-test-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be created");
}

// The C++ library's removal stops at the old path-length limit; the core's reaches any depth.
TempDir::~TempDir() { (void)remove_tree(path_); }

}  // namespace ql::test
