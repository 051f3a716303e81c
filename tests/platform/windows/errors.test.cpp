#include <windows.h>

#include <gtest/gtest.h>

#include "lib/app_error.hpp"
#include "platform/windows/core/os_error.hpp"

namespace ql::platform::windows {
namespace {

struct ErrorCase {
  DWORD code;
  std::errc condition;
};

// The io conversion's text is the system's message, without its line break, then " (os error N)".
TEST(WindowsErrors, IoErrorsCarryTheSystemTextAndNumber) {
  const ErrorCase cases[] = {
      {ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
      {ERROR_PATH_NOT_FOUND, std::errc::no_such_file_or_directory},
      {ERROR_ACCESS_DENIED, std::errc::permission_denied},
      {ERROR_SHARING_VIOLATION, std::errc::permission_denied},
      {ERROR_FILE_EXISTS, std::errc::file_exists},
      {ERROR_ALREADY_EXISTS, std::errc::file_exists},
      {ERROR_DIR_NOT_EMPTY, std::errc::directory_not_empty},
      {ERROR_DISK_FULL, std::errc::no_space_on_device},
      {ERROR_NOT_SAME_DEVICE, std::errc::cross_device_link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto text = win32_error_text(c.code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_NE(text.back(), ' ');
    EXPECT_EQ(text.rfind("Unknown error", 0), std::string::npos) << text;
    const AppError error = app_error_from_io(win32_error(c.code));
    EXPECT_EQ(error.kind, ErrorKind::Io);
    // A full disk says so before the system's own text.
    const std::string said = c.condition == std::errc::no_space_on_device ? "Not enough free space: " : "";
    EXPECT_EQ(error.message, said + text + " (os error " + std::to_string(c.code) + ")");
    EXPECT_TRUE(win32_error(c.code) == c.condition);
  }
}

TEST(WindowsErrors, NumbersWithoutSystemTextAreNamed) {
  for (DWORD code : {0x2000FFFFu, 0x0000FFFEu}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(win32_error_text(code), "Unknown error " + std::to_string(code));
  }
}

TEST(WindowsErrors, LastErrorIsTheThreadsWin32Error) {
  EXPECT_EQ(::CreateFileW(L"C:\\no such folder\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  const auto error = last_win32_error();
  EXPECT_EQ(error.value(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(&error.category(), &win32_category());
  // Unmapped numbers stay in their own category.
  EXPECT_FALSE(win32_error(ERROR_INVALID_FUNCTION) == std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace ql::platform::windows
