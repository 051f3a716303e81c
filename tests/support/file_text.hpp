#pragma once
// A file's whole content as bytes, for tests that check what was written.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ql::test {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ql::test
