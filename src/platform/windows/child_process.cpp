#include "platform/windows/child_process.hpp"

#include <algorithm>

#include <windows.h>

#include "lib/try.hpp"
#include "platform/windows/core/os_error.hpp"

namespace ql::platform::windows {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

std::expected<void, std::error_code> check_request(const StartRequest& request) {
  if (!request.program.is_absolute()) return std::unexpected(win32_error(ERROR_BAD_PATHNAME));
  if (!request.working_folder.empty() && !request.working_folder.is_absolute()) {
    return std::unexpected(win32_error(ERROR_BAD_PATHNAME));
  }
  return {};
}

std::filesystem::path folder_from(UINT (*get)(LPWSTR, UINT), const wchar_t* fallback) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = get(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::filesystem::path(fallback);
  return std::filesystem::path(std::wstring(buffer, length));
}

// Reads a pipe to its end, keeping at most `limit` bytes.
struct PipeReader {
  HANDLE pipe;
  std::size_t limit;
  std::string out;
  static DWORD WINAPI run(void* self) {
    auto& reader = *static_cast<PipeReader*>(self);
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(reader.pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      const std::size_t room = reader.limit - std::min(reader.limit, reader.out.size());
      reader.out.append(buffer, std::min<std::size_t>(room, got));
    }
    return 0;
  }
};

}  // namespace

std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
  // The program name is split by its own rule (up to the next quote, no escapes): always quoted.
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const auto& argument : arguments) {
    line.push_back(L' ');
    line += quote_argument(argument);
  }
  return line;
}

std::expected<std::uint32_t, std::error_code> start_detached(const StartRequest& request) {
  QL_TRY(check_request(request));
  std::wstring line = command_line(request.program, request.arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const wchar_t* folder = request.working_folder.empty() ? nullptr : request.working_folder.c_str();
  if (!::CreateProcessW(request.program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | request.creation_flags, nullptr, folder, &startup, &info)) {
    return std::unexpected(last_win32_error());
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return static_cast<std::uint32_t>(info.dwProcessId);
}

std::expected<CapturedOutput, std::error_code> run_captured(const StartRequest& request,
                                                            std::chrono::milliseconds limit, std::size_t max_output) {
  QL_TRY(check_request(request));
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr, write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &inheritable, 0)) return std::unexpected(last_win32_error());
  Handle read_end(read_raw), write_end(write_raw);
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
  if (null_device.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_win32_error());

  // Only the pipe's write end and the null device are inherited, whatever else the launcher holds.
  HANDLE inherited[] = {write_end.get(), null_device.get()};
  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<unsigned char> attribute_buffer(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
    return std::unexpected(last_win32_error());
  }
  struct AttributeListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
  } attribute_guard{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
    return std::unexpected(last_win32_error());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = null_device.get();  // error output is not piped: nobody would read it
  startup.lpAttributeList = attributes;
  std::wstring line = command_line(request.program, request.arguments);
  const wchar_t* folder = request.working_folder.empty() ? nullptr : request.working_folder.c_str();
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(
          request.program.c_str(), line.data(), nullptr, nullptr, TRUE,
          EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | request.creation_flags,
          nullptr, folder, &startup.StartupInfo, &info)) {
    return std::unexpected(last_win32_error());
  }
  Handle process(info.hProcess);
  ::CloseHandle(info.hThread);
  write_end.reset();  // the child holds the only write end now: its end is the pipe's end
  null_device.reset();

  PipeReader reader{read_end.get(), max_output, {}};
  // A Win32 thread, so that a read kept open by a grandchild can be cancelled by its handle.
  Handle thread(::CreateThread(nullptr, 0, &PipeReader::run, &reader, 0, nullptr));
  if (thread.get() == nullptr) {
    const auto error = last_win32_error();
    ::TerminateProcess(process.get(), 1);
    return std::unexpected(error);
  }
  CapturedOutput captured;
  const auto wait_ms = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
  if (::WaitForSingleObject(process.get(), wait_ms) != WAIT_OBJECT_0) {
    captured.timed_out = true;
    ::TerminateProcess(process.get(), 1);
  }
  if (::WaitForSingleObject(thread.get(), 2'000) != WAIT_OBJECT_0) {
    ::CancelSynchronousIo(thread.get());
    ::WaitForSingleObject(thread.get(), INFINITE);
  }
  captured.out = std::move(reader.out);
  return captured;
}

std::filesystem::path system_folder() { return folder_from(&::GetSystemDirectoryW, L"C:\\Windows\\System32"); }

std::filesystem::path windows_folder() { return folder_from(&::GetSystemWindowsDirectoryW, L"C:\\Windows"); }

}  // namespace ql::platform::windows
