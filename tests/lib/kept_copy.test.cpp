#include "lib/kept_copy.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;

// The name of copy `number` (1 is the first) beside `first`.
fs::path copy_name(const fs::path& first, int number) {
  fs::path name = first;
  if (number > 1) name += "." + std::to_string(number);
  return name;
}

void put_file(const fs::path& path, int age_minutes) {
  std::ofstream(path, std::ios::binary) << "kept";
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
}

struct KeptCase {
  const char* name;
  std::function<void(const fs::path& first)> setup;
  int expected;  // the copy's number; 0: none
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptCopyPath : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptCopyPath, TakesTheFirstFreeNameOrTheOldestCopy) {
  const auto& c = GetParam();
  test::TempDir dir;
  const fs::path first = dir / "settings.json.bad";
  if (c.setup) c.setup(first);
  const auto chosen = kept_copy_path(first);
  if (c.expected == 0) {
    EXPECT_EQ(chosen, std::nullopt);
  } else {
    EXPECT_EQ(chosen, copy_name(first, c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptCopyPath,
                         ::testing::Values(KeptCase{"nothing_kept_yet", nullptr, 1},
                                           KeptCase{"one_copy_kept", [](const fs::path& first) { put_file(first, 1); },
                                                    2},
                                           KeptCase{"three_copies_kept",
                                                    [](const fs::path& first) {
                                                      for (int n = 1; n <= 3; ++n) put_file(copy_name(first, n), n);
                                                    },
                                                    4},
                                           KeptCase{"a_gap_is_taken_first",
                                                    [](const fs::path& first) {
                                                      put_file(copy_name(first, 1), 1);
                                                      put_file(copy_name(first, 3), 1);
                                                    },
                                                    2},
                                           KeptCase{"a_folder_is_passed_over",
                                                    [](const fs::path& first) { fs::create_directory(first); }, 2},
                                           KeptCase{"all_taken_the_oldest_makes_room",
                                                    [](const fs::path& first) {
                                                      for (int n = 1; n <= kMaxKeptCopies; ++n)
                                                        put_file(copy_name(first, n), n == 7 ? 90 : 10 - n);
                                                    },
                                                    7},
                                           KeptCase{"all_taken_a_folder_is_never_replaced",
                                                    [](const fs::path& first) {
                                                      // The folder is older than every file (their times lie ahead: a
                                                      // folder's time cannot be set everywhere), and file 9 is the
                                                      // oldest file.
                                                      fs::create_directory(copy_name(first, 4));
                                                      for (int n = 1; n <= kMaxKeptCopies; ++n) {
                                                        if (n != 4) put_file(copy_name(first, n), n == 9 ? -60 : -600);
                                                      }
                                                    },
                                                    9},
                                           KeptCase{"every_name_a_folder",
                                                    [](const fs::path& first) {
                                                      for (int n = 1; n <= kMaxKeptCopies; ++n)
                                                        fs::create_directory(copy_name(first, n));
                                                    },
                                                    0}),
                         ql::test::case_name);

}  // namespace
}  // namespace ql
