#include "shell/webview2/win32_dialogs.hpp"

#include <commctrl.h>
#include <shobjidl.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/windows/core/wide.hpp"

namespace ql::shell {
namespace {

using platform::windows::to_utf8;
using platform::windows::to_wide;

template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// The folder the picker opens in: the default path, or its nearest existing parent (a proposed install
// folder often does not exist yet).
IShellItem* start_folder(const std::string& default_path) {
  const auto wide = to_wide(default_path);
  if (!wide) return nullptr;
  std::filesystem::path folder(*wide);
  std::error_code ignored;
  while (!folder.empty() && !std::filesystem::is_directory(folder, ignored)) {
    const auto parent = folder.parent_path();
    if (parent == folder) return nullptr;
    folder = parent;
  }
  if (folder.empty()) return nullptr;
  IShellItem* item = nullptr;
  if (FAILED(::SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&item)))) return nullptr;
  return item;
}

std::wstring wide_or_empty(const std::optional<std::string>& text) {
  return text ? to_wide(*text).value_or(L"") : std::wstring();
}

std::wstring owner_title(HWND owner) {
  wchar_t text[256] = {};
  if (owner != nullptr) ::GetWindowTextW(owner, text, 256);
  return text;
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The task dialog is in the common controls of version 6 only (the manifest asks for them); without it
// the plain message box serves, with the system's button texts.
TaskDialogIndirectFn task_dialog() {
  static const TaskDialogIndirectFn function = [] {
    HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
    return controls ? reinterpret_cast<TaskDialogIndirectFn>(
                          reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")))
                    : nullptr;
  }();
  return function;
}

constexpr int kAccept = 100;
constexpr int kDecline = 101;

}  // namespace

std::optional<std::string> show_open_dialog(HWND owner, const OpenDialogOptions& options) {
  Released<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.out())))) {
    std::fprintf(stderr, "[shell] the folder picker is not available\n");
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  if (options.directory) flags |= FOS_PICKFOLDERS;
  dialog->SetOptions(flags);
  if (options.title) {
    const auto title = wide_or_empty(options.title);
    dialog->SetTitle(title.c_str());
  }
  if (options.default_path) {
    if (IShellItem* folder = start_folder(*options.default_path)) {
      dialog->SetFolder(folder);
      folder->Release();
    }
  }
  if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled (ERROR_CANCELLED) or failed
  Released<IShellItem> result;
  if (FAILED(dialog->GetResult(result.out()))) return std::nullopt;
  wchar_t* path = nullptr;
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return std::nullopt;
  auto text = to_utf8(path);
  ::CoTaskMemFree(path);
  return text;
}

bool show_message_dialog(HWND owner, const MessageDialogOptions& options) {
  const std::wstring message = to_wide(options.message).value_or(L"");
  const std::wstring title = options.title ? wide_or_empty(options.title) : owner_title(owner);
  const bool two = options.buttons != MessageButtons::Ok;
  const wchar_t* accept_default = options.buttons == MessageButtons::YesNo ? L"Yes" : L"OK";
  const wchar_t* decline_default = options.buttons == MessageButtons::YesNo ? L"No" : L"Cancel";
  const std::wstring accept = options.ok_label ? wide_or_empty(options.ok_label) : accept_default;
  const std::wstring decline = options.cancel_label ? wide_or_empty(options.cancel_label) : decline_default;

  if (TaskDialogIndirectFn show = task_dialog()) {
    std::vector<TASKDIALOG_BUTTON> buttons{{kAccept, accept.c_str()}};
    if (two) buttons.push_back({kDecline, decline.c_str()});
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW | (two ? 0 : TDF_ALLOW_DIALOG_CANCELLATION);
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = options.kind == MessageKind::Error     ? TD_ERROR_ICON
                         : options.kind == MessageKind::Warning ? TD_WARNING_ICON
                                                                : TD_INFORMATION_ICON;
    config.pszContent = message.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = kAccept;
    int pressed = 0;
    if (SUCCEEDED(show(&config, &pressed, nullptr, nullptr))) return pressed == kAccept;
  }

  UINT type = options.kind == MessageKind::Error     ? MB_ICONERROR
              : options.kind == MessageKind::Warning ? MB_ICONWARNING
                                                     : MB_ICONINFORMATION;
  type |= options.buttons == MessageButtons::YesNo      ? MB_YESNO
          : options.buttons == MessageButtons::OkCancel ? MB_OKCANCEL
                                                        : MB_OK;
  const int pressed = ::MessageBoxW(owner, message.c_str(), title.c_str(), type);
  return pressed == IDOK || pressed == IDYES;
}

}  // namespace ql::shell
