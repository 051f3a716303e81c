// The process environment on Windows: names and values are UTF-16 there. A value that is not valid
// UTF-16 (an unpaired surrogate) counts as unset, as does a name that is not valid UTF-8.
#include "lib/env.hpp"

#include <vector>

#include <windows.h>

#include "platform/windows/core/wide.hpp"

namespace ql {
namespace {

class ProcessEnv final : public EnvSource {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    auto wide_name = platform::windows::to_wide(name);
    if (!wide_name || wide_name->find(L'\0') != std::wstring::npos) return std::nullopt;
    std::vector<wchar_t> buffer(256);
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD length =
          ::GetEnvironmentVariableW(wide_name->c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) {
        // An empty value also answers 0, without an error.
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (length < buffer.size()) return platform::windows::to_utf8(std::wstring_view(buffer.data(), length));
      buffer.resize(length);  // the needed size, terminator included; the value may grow meanwhile
    }
  }
};

}  // namespace

const EnvSource& process_env() {
  static const auto* env = new ProcessEnv();  // leaked: lives until the process ends
  return *env;
}

void set_process_env(const std::string& name, const std::string& value) {
  const auto wide_name = platform::windows::to_wide(name);
  const auto wide_value = platform::windows::to_wide(value);
  if (wide_name && wide_value) ::SetEnvironmentVariableW(wide_name->c_str(), wide_value->c_str());
}

}  // namespace ql
