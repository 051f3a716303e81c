#include "launcher_process.hpp"

#include <tlhelp32.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace ql::test {
namespace {

// The test's environment with `variables` set, as a block CreateProcessW takes.
std::wstring environment_block(const std::map<std::wstring, std::wstring>& variables) {
  std::map<std::wstring, std::wstring> all;
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    const auto equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) continue;
    all[text.substr(0, equals)] = text.substr(equals + 1);
  }
  ::FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : variables) all[name] = value;
  std::wstring block;
  for (const auto& [name, value] : all) block += name + L"=" + value + L'\0';
  block += L'\0';
  return block;
}

struct Search {
  DWORD process;
  const wchar_t* window_class;
  bool visible_only = true;
  HWND found = nullptr;
};

BOOL CALLBACK find_window(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner != search->process || (search->visible_only && !::IsWindowVisible(window))) return TRUE;
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  if (search->window_class != nullptr && std::wstring(name) != search->window_class) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

LauncherProcess::LauncherProcess(const std::filesystem::path& program, const std::filesystem::path& log,
                                 const std::map<std::wstring, std::wstring>& variables,
                                 const std::filesystem::path& folder) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = ::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = out;
  std::wstring environment = environment_block(variables);
  std::wstring command = L"\"" + program.native() + L"\"";
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    process_ = info.hProcess;
    id_ = info.dwProcessId;
    ::CloseHandle(info.hThread);
  }
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
}

LauncherProcess::~LauncherProcess() {
  kill();
  if (process_ != nullptr) ::CloseHandle(process_);
}

HWND LauncherProcess::wait_for_window(const wchar_t* window_class, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    Search search{id_, window_class};
    ::EnumWindows(&find_window, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

std::optional<DWORD> LauncherProcess::wait_for_exit(std::chrono::milliseconds limit) const {
  if (process_ == nullptr || ::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return code;
}

void LauncherProcess::kill() const {
  if (process_ != nullptr && ::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, 5000);
  }
}

HWND find_process_window(DWORD process, const wchar_t* window_class) {
  Search search{process, window_class, false};
  ::EnumWindows(&find_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring window_text(HWND window) {
  wchar_t text[4096] = {};
  ::GetWindowTextW(window, text, 4096);
  return text;
}

std::vector<std::wstring> child_texts(HWND window, const wchar_t* child_class) {
  struct Collect {
    const wchar_t* child_class;
    std::vector<std::wstring> texts;
  } collect{child_class, {}};
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* collect = reinterpret_cast<Collect*>(data);
        wchar_t name[64] = {};
        ::GetClassNameW(child, name, 64);
        if (_wcsicmp(name, collect->child_class) == 0) collect->texts.push_back(window_text(child));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&collect));
  return collect.texts;
}

bool click_button(HWND window, const std::wstring& label) {
  struct Find {
    const std::wstring* label;
    HWND found = nullptr;
  } find{&label};
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* find = reinterpret_cast<Find*>(data);
        wchar_t name[64] = {};
        ::GetClassNameW(child, name, 64);
        std::wstring text = window_text(child);
        std::erase(text, L'&');
        if (_wcsicmp(name, L"Button") == 0 && text == *find->label) {
          find->found = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  if (find.found == nullptr) return false;
  // A dialog's button answers as when pressed: the command goes to the dialog with the button's id.
  ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(find.found), BN_CLICKED),
                 reinterpret_cast<LPARAM>(find.found));
  return true;
}

int count_processes(const std::wstring& exe_name) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
    if (_wcsicmp(entry.szExeFile, exe_name.c_str()) == 0) ++count;
  ::CloseHandle(snapshot);
  return count;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace ql::test
