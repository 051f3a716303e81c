#include "shell/webview2/com_callback.hpp"

#include <objbase.h>

#include <cstring>

namespace ql::shell::webview2 {

std::wstring minimum_version_text() {
  std::wstring text;
  for (const auto part : kMinimumRuntimeVersion) {
    if (!text.empty()) text += L'.';
    text += std::to_wstring(part);
  }
  return text;
}

// The runtime frees what it is given with CoTaskMemFree.
HRESULT EnvironmentOptions::give(const std::wstring& text, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *value = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*value == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*value, text.c_str(), bytes);
  return S_OK;
}

}  // namespace ql::shell::webview2
