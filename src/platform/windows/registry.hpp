#pragma once
// The few registry operations the launcher makes, on UTF-8 names; UTF-16 only inside.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace ql::platform::windows {

enum class RegistryRoot : std::uint8_t { CurrentUser, LocalMachine };

// One open key, closed at the end.
class RegistryKey {
 public:
  // Opens an existing key for reading.
  static std::expected<RegistryKey, std::error_code> open(RegistryRoot root, std::string_view path);
  static std::expected<RegistryKey, std::error_code> open(const RegistryKey& parent, std::string_view name);
  // Opens a key for reading and writing, creating it (non-volatile) when missing.
  static std::expected<RegistryKey, std::error_code> create(RegistryRoot root, std::string_view path);

  RegistryKey(RegistryKey&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  // The names of the subkeys, in the registry's index order (walk_subkeys over the count the key
  // reports).
  std::vector<std::string> subkey_names() const;
  // A string value (REG_SZ, REG_EXPAND_SZ unexpanded, REG_MULTI_SZ with its separators as line
  // feeds), trailing NULs removed; nothing when missing, of another type or not valid UTF-16.
  std::optional<std::string> read_string(std::string_view name) const;
  // Whether a value of that name exists, whatever its type.
  bool has_value(std::string_view name) const;
  // A REG_QWORD of exactly 8 bytes; nothing otherwise.
  std::optional<std::uint64_t> read_qword(std::string_view name) const;
  std::error_code write_string(std::string_view name, std::string_view value) const;
  std::error_code write_qword(std::string_view name, std::uint64_t value) const;
  std::error_code remove_value(std::string_view name) const;

 private:
  explicit RegistryKey(void* handle) : handle_(handle) {}
  void* handle_;  // HKEY
};

// What RegEnumKeyExW answers for one index: its status (a Win32 error number) and the name read.
struct SubkeyAt {
  std::uint32_t status = 0;
  std::wstring name;
};

// Asks for indices 0 to count - 1, `count` being what the key reported. A name that does not fit
// (ERROR_MORE_DATA) or is not valid UTF-16 is skipped; "no more items" or any other error ends the walk,
// so that an error that never clears cannot keep it going.
std::vector<std::string> walk_subkeys(std::uint32_t count, const std::function<SubkeyAt(std::uint32_t index)>& at);

// Removes a key with everything below it (test seeding and clean-up).
std::error_code remove_registry_tree(RegistryRoot root, std::string_view path);

}  // namespace ql::platform::windows
