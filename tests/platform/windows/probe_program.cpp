// A small program the process tests start. Its mode comes from QL_PROBE_MODE in its environment, since
// the launcher starts games without arguments:
//   report  writes "probe-report.txt" in its working folder: the folder, its command line, and whether
//           the handle named by QL_PROBE_HANDLE is open in it; then exits
//   wait    stays until it is ended, at most 120 s
//   print   writes its arguments to standard output, one per line, and "noise" to standard error
//   hang    writes "first\n" and "cut" to standard output and waits at most 120 s
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  wchar_t mode[32] = L"";
  ::GetEnvironmentVariableW(L"QL_PROBE_MODE", mode, 32);
  if (std::wcscmp(mode, L"report") == 0) {
    wchar_t folder[MAX_PATH * 4];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
    wchar_t handle_text[32] = L"";
    ::GetEnvironmentVariableW(L"QL_PROBE_HANDLE", handle_text, 32);
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(handle_text, nullptr, 10)));
    DWORD flags = 0;
    const bool inherited = handle != nullptr && ::GetHandleInformation(handle, &flags);
    // UTF-16 as the system gives it, one item per line.
    const std::wstring report = std::wstring(folder, length) + L"\n" + ::GetCommandLineW() + L"\n" +
                                (inherited ? L"inherited" : L"clean") + L"\n";
    const HANDLE out = ::CreateFileW(L"probe-report.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    ::WriteFile(out, report.data(), static_cast<DWORD>(report.size() * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(out);
    return 0;
  }
  if (std::wcscmp(mode, L"print") == 0) {
    for (int i = 1; i < argc; ++i) std::printf("%ls\n", argv[i]);
    std::fprintf(stderr, "noise\n");
    return 0;
  }
  if (std::wcscmp(mode, L"hang") == 0) {
    std::printf("first\ncut");
    std::fflush(stdout);
  }
  ::Sleep(120'000);
  return 0;
}
