#include "platform/windows/registry.hpp"

#include <windows.h>

#include "lib/try.hpp"
#include "platform/windows/core/os_error.hpp"
#include "platform/windows/core/wide.hpp"

namespace ql::platform::windows {
namespace {

HKEY root_key(RegistryRoot root) { return root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

std::error_code status(LSTATUS result) { return result == ERROR_SUCCESS ? std::error_code() : win32_error(result); }

std::expected<std::wstring, std::error_code> wide_name(std::string_view name) {
  auto wide = to_wide(name);
  if (!wide || wide->find(L'\0') != std::wstring::npos) return std::unexpected(win32_error(ERROR_INVALID_NAME));
  return std::move(*wide);
}

std::expected<HKEY, std::error_code> open_key(HKEY parent, std::string_view path, REGSAM access) {
  const std::wstring wide = QL_TRY(wide_name(path));
  HKEY key = nullptr;
  if (auto error = status(::RegOpenKeyExW(parent, wide.c_str(), 0, access, &key))) return std::unexpected(error);
  return key;
}

}  // namespace

std::expected<RegistryKey, std::error_code> RegistryKey::open(RegistryRoot root, std::string_view path) {
  return RegistryKey(QL_TRY(open_key(root_key(root), path, KEY_READ)));
}

std::expected<RegistryKey, std::error_code> RegistryKey::open(const RegistryKey& parent, std::string_view name) {
  return RegistryKey(QL_TRY(open_key(static_cast<HKEY>(parent.handle_), name, KEY_READ)));
}

std::expected<RegistryKey, std::error_code> RegistryKey::create(RegistryRoot root, std::string_view path) {
  const std::wstring wide = QL_TRY(wide_name(path));
  HKEY key = nullptr;
  if (auto error = status(::RegCreateKeyExW(root_key(root), wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_ALL_ACCESS, nullptr, &key, nullptr))) {
    return std::unexpected(error);
  }
  return RegistryKey(key);
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::RegCloseKey(static_cast<HKEY>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

RegistryKey::~RegistryKey() {
  if (handle_ != nullptr) ::RegCloseKey(static_cast<HKEY>(handle_));
}

std::vector<std::string> walk_subkeys(std::uint32_t count, const std::function<SubkeyAt(std::uint32_t index)>& at) {
  std::vector<std::string> names;
  for (std::uint32_t index = 0; index < count; ++index) {
    const SubkeyAt subkey = at(index);
    if (subkey.status == static_cast<std::uint32_t>(ERROR_MORE_DATA)) continue;
    if (subkey.status != static_cast<std::uint32_t>(ERROR_SUCCESS)) break;
    if (auto utf8 = to_utf8(subkey.name)) names.push_back(std::move(*utf8));
  }
  return names;
}

std::vector<std::string> RegistryKey::subkey_names() const {
  const HKEY key = static_cast<HKEY>(handle_);
  DWORD count = 0;
  if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS) {
    return {};
  }
  return walk_subkeys(count, [key](std::uint32_t index) {
    wchar_t name[256];  // the longest key name the registry allows is 255 characters
    DWORD length = 256;
    const LSTATUS result = ::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) return SubkeyAt{static_cast<std::uint32_t>(result), {}};
    return SubkeyAt{static_cast<std::uint32_t>(ERROR_SUCCESS), std::wstring(name, length)};
  });
}

std::optional<std::string> RegistryKey::read_string(std::string_view name) const {
  auto wide = wide_name(name);
  if (!wide) return std::nullopt;
  DWORD type = 0, size = 0;
  const HKEY key = static_cast<HKEY>(handle_);
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::RegQueryValueExW(key, wide->c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS result =
        ::RegQueryValueExW(key, wide->c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
    if (result == ERROR_MORE_DATA) continue;  // the value grew meanwhile
    if (result != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    data.resize(got / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    if (type == REG_MULTI_SZ) {
      for (auto& c : data) {
        if (c == L'\0') c = L'\n';
      }
    }
    return to_utf8(data);
  }
  return std::nullopt;
}

bool RegistryKey::has_value(std::string_view name) const {
  auto wide = wide_name(name);
  if (!wide) return false;
  return ::RegQueryValueExW(static_cast<HKEY>(handle_), wide->c_str(), nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

std::optional<std::uint64_t> RegistryKey::read_qword(std::string_view name) const {
  auto wide = wide_name(name);
  if (!wide) return std::nullopt;
  DWORD type = 0;
  std::uint64_t value = 0;
  DWORD size = sizeof value;
  if (::RegQueryValueExW(static_cast<HKEY>(handle_), wide->c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_QWORD || size != sizeof value) return std::nullopt;
  return value;
}

std::error_code RegistryKey::write_string(std::string_view name, std::string_view value) const {
  auto wide = wide_name(name);
  if (!wide) return wide.error();
  auto data = to_wide(value);
  if (!data) return win32_error(ERROR_INVALID_DATA);
  // With its terminating NUL, as a plain registry string is stored.
  const auto bytes = static_cast<DWORD>((data->size() + 1) * sizeof(wchar_t));
  return status(::RegSetValueExW(static_cast<HKEY>(handle_), wide->c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(data->c_str()), bytes));
}

std::error_code RegistryKey::write_qword(std::string_view name, std::uint64_t value) const {
  auto wide = wide_name(name);
  if (!wide) return wide.error();
  return status(::RegSetValueExW(static_cast<HKEY>(handle_), wide->c_str(), 0, REG_QWORD,
                                 reinterpret_cast<const BYTE*>(&value), sizeof value));
}

std::error_code RegistryKey::remove_value(std::string_view name) const {
  auto wide = wide_name(name);
  if (!wide) return wide.error();
  return status(::RegDeleteValueW(static_cast<HKEY>(handle_), wide->c_str()));
}

std::error_code remove_registry_tree(RegistryRoot root, std::string_view path) {
  auto wide = wide_name(path);
  if (!wide) return wide.error();
  return status(::RegDeleteTreeW(root_key(root), wide->c_str()));
}

}  // namespace ql::platform::windows
