#pragma once
// Folders at every name a crash-safe replacement may give its temporary file: the replacement then fails
// as a folder it cannot write fails it.
#include <filesystem>

#include "lib/file_io.hpp"

namespace ql::test {

inline void block_temporary_names(const std::filesystem::path& temp) {
  for (int number = 1; number <= kTemporaryNames; ++number)
    std::filesystem::create_directories(temporary_name(temp, number));
}

inline void unblock_temporary_names(const std::filesystem::path& temp) {
  for (int number = 1; number <= kTemporaryNames; ++number) std::filesystem::remove(temporary_name(temp, number));
}

}  // namespace ql::test
