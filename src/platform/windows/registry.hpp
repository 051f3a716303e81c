#pragma once
// The few registry operations the launcher makes, on UTF-8 names; UTF-16 only inside.
#include <cstdint>
#include <expected>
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

  // The names of the subkeys, in the registry's index order; a name that cannot be read (or is not
  // valid UTF-16) is skipped.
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

// Removes a key with everything below it (test seeding and clean-up).
std::error_code remove_registry_tree(RegistryRoot root, std::string_view path);

}  // namespace ql::platform::windows
