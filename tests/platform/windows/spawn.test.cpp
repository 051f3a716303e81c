#include <cstring>
#include <fstream>
#include <iterator>

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/windows/child_process.hpp"
#include "platform/windows/core/os_error.hpp"
#include "platform/windows/folder_opener.hpp"
#include "tests/platform/windows/probe.hpp"
#include "tests/support/temp_dir.hpp"

namespace ql::platform::windows {
namespace {

// The probe's report, one line per item.
std::vector<std::wstring> read_report(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  std::vector<std::wstring> lines;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find(L'\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return lines;
}

// An inheritable handle whose value the probe checks for.
struct InheritableEvent {
  InheritableEvent() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ::SetEnvironmentVariableW(L"QL_PROBE_HANDLE", std::to_wstring(reinterpret_cast<std::uintptr_t>(handle)).c_str());
  }
  ~InheritableEvent() { ::CloseHandle(handle); }
  HANDLE handle;
};

TEST(WindowsSpawn, TheGameRunsInItsFolderWithoutTheLaunchersHandles) {
  test::TempDir dir;
  const auto folder = dir.path() / L"Jeux Zo\u00eb" / L"stable";
  const auto game = test::probe_copy(folder, L"game.exe");
  InheritableEvent event;
  ::SetEnvironmentVariableW(L"QL_PROBE_MODE", L"report");
  auto pid = start_detached({game, {}, folder, 0});
  ASSERT_TRUE(pid) << pid.error().message();
  ASSERT_TRUE(test::wait_for_exit(*pid));
  const auto report = read_report(folder / L"probe-report.txt");
  ASSERT_EQ(report.size(), 3u);
  EXPECT_TRUE(std::filesystem::equivalent(report[0], folder));
  EXPECT_EQ(report[1], L"\"" + game.native() + L"\"") << "the program's path, quoted, and no arguments";
  EXPECT_EQ(report[2], L"clean");
}

// The same probe started with inheritance on sees the handle: the check above can tell.
TEST(WindowsSpawn, TheProbeSeesAnInheritedHandle) {
  test::TempDir dir;
  const auto game = test::probe_copy(dir.path(), L"game.exe");
  InheritableEvent event;
  ::SetEnvironmentVariableW(L"QL_PROBE_MODE", L"report");
  std::wstring line = command_line(game, {});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(game.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.path().c_str(),
                               &startup, &info));
  ::WaitForSingleObject(info.hProcess, 60'000);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  const auto report = read_report(dir.path() / L"probe-report.txt");
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[2], L"inherited");
}

TEST(WindowsSpawn, ProgramsAreOnlyStartedByAbsolutePath) {
  test::TempDir dir;
  test::probe_copy(dir.path(), L"game.exe");
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.path().c_str()));
  for (const auto* relative : {L"game.exe", L".\\game.exe", L"game"}) {
    auto pid = start_detached({relative, {}, {}, 0});
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().value(), ERROR_BAD_PATHNAME);
  }
  auto relative_folder = start_detached({dir.path() / L"game.exe", {}, L"sub", 0});
  ASSERT_FALSE(relative_folder);
  ::SetCurrentDirectoryW(test::probe_program().parent_path().c_str());
}

TEST(WindowsSpawn, AMissingProgramGivesTheSystemsError) {
  test::TempDir dir;
  auto pid = start_detached({dir.path() / L"game.exe", {}, dir.path(), 0});
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().value(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(pid.error().message(), win32_error_text(ERROR_FILE_NOT_FOUND));
}

struct QuoteCase {
  std::wstring argument;
  std::wstring quoted;
};

// Each argument comes back whole through the system's own splitting.
TEST(WindowsSpawn, ArgumentsAreQuotedSoTheyComeBackWhole) {
  const QuoteCase cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"back\\\\\"slash", L"\"back\\\\\\\\\\\"slash\""},
      {L"C:\\no\\spaces\\", L"C:\\no\\spaces\\"},
      {L"tab\there", L"\"tab\there\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.argument.begin(), c.argument.end()));
    EXPECT_EQ(quote_argument(c.argument), c.quoted);
    const std::wstring line = command_line(L"C:\\Program Files\\x.exe", {c.argument, L"end"});
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::wstring(split[0]), L"C:\\Program Files\\x.exe");
    EXPECT_EQ(std::wstring(split[1]), c.argument);
    EXPECT_EQ(std::wstring(split[2]), L"end");
    ::LocalFree(split);
  }
}

TEST(WindowsSpawn, CapturedOutputIsStandardOutputOnly) {
  test::TempDir dir;
  ::SetEnvironmentVariableW(L"QL_PROBE_MODE", L"print");
  auto output = run_captured({test::probe_program(), {L"NVIDIA GeForce RTX 3060", L"say \"x\""}, dir.path(), 0},
                             std::chrono::seconds(60));
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->out, "NVIDIA GeForce RTX 3060\r\nsay \"x\"\r\n");
}

TEST(WindowsSpawn, ACommandPastItsLimitIsEndedAndKeepsWhatItWrote) {
  test::TempDir dir;
  ::SetEnvironmentVariableW(L"QL_PROBE_MODE", L"hang");
  // Long enough for the probe to start and write under a loaded Wine, far short of its own 120 s.
  auto output = run_captured({test::probe_program(), {}, dir.path(), 0}, std::chrono::seconds(5));
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(output->out, "first\r\ncut");  // the probe writes in text mode
}

TEST(WindowsSpawn, CapturedOutputIsBounded) {
  test::TempDir dir;
  ::SetEnvironmentVariableW(L"QL_PROBE_MODE", L"print");
  auto output = run_captured({test::probe_program(), {L"0123456789"}, dir.path(), 0}, std::chrono::seconds(60), 4);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "0123");
}

TEST(WindowsFolderOpener, ExplorerFromTheWindowsFolderWithTheFolderAsOneAbsoluteArgument) {
  test::TempDir dir;
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.path().c_str()));
  const auto request = explorer_request(L"C:\\Windows", L"games folder\\..\\games folder\\stable");
  ::SetCurrentDirectoryW(test::probe_program().parent_path().c_str());
  EXPECT_EQ(request.program.native(), L"C:\\Windows\\explorer.exe");
  ASSERT_EQ(request.arguments.size(), 1u);
  EXPECT_EQ(request.arguments[0], (dir.path() / L"games folder" / L"stable").native());
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(command_line(request.program, request.arguments).c_str(), &count);
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(count, 2);
  ::LocalFree(split);
  EXPECT_TRUE(windows_folder().is_absolute());
  EXPECT_TRUE(std::filesystem::exists(windows_folder() / L"explorer.exe"));
}

}  // namespace
}  // namespace ql::platform::windows
