#pragma once
// Starting programs on Windows: always by absolute path (never searched for in the launcher's or the
// current folder), with a command line quoted so that the program reads back exactly its arguments.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ql::platform::windows {

// One argument as CommandLineToArgvW and the C run time split it back: quoted when it is empty or holds
// blanks or quotes, with backslashes before a quote (and at the end) doubled.
std::wstring quote_argument(const std::wstring& argument);
// The program's path, quoted, then each argument.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);

struct StartRequest {
  std::filesystem::path program;  // absolute
  std::vector<std::wstring> arguments;
  std::filesystem::path working_folder;  // absolute; empty: the launcher's own
  std::uint32_t creation_flags = 0;
};

// Creates the process with no inherited handles, closes its handles at once and gives its id. A program
// path that is not absolute is refused (ERROR_BAD_PATHNAME) without asking the system.
std::expected<std::uint32_t, std::error_code> start_detached(const StartRequest& request);

struct CapturedOutput {
  std::string out;  // standard output, at most the limit given
  bool timed_out = false;
};

// Runs the program with no console window and waits at most `limit` for it to end; only its standard
// output is captured (standard input and error are the null device) and the only handle it inherits is
// that pipe. A program still running at the limit is terminated and what it wrote so far is kept.
std::expected<CapturedOutput, std::error_code> run_captured(const StartRequest& request,
                                                            std::chrono::milliseconds limit,
                                                            std::size_t max_output = 1 << 20);

// The system folder (System32) and the Windows folder, as the system names them.
std::filesystem::path system_folder();
std::filesystem::path windows_folder();

}  // namespace ql::platform::windows
