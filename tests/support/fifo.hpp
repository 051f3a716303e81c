#pragma once
// A named pipe where a test wants one in a file's place; Windows has none in its file system.
#include <filesystem>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace ql::test {

inline void make_fifo(const std::filesystem::path& path) {
#ifdef _WIN32
  FAIL() << "no FIFOs here: " << path;
#else
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
#endif
}

}  // namespace ql::test
