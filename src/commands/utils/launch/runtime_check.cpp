#include "commands/utils/launch/runtime_check.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <system_error>

#include "lib/ascii.hpp"
#include "lib/fd.hpp"
#include "lib/path_text.hpp"
#include "lib/utf8.hpp"

namespace ql {
namespace {

constexpr std::uint16_t kMachineX86 = 0x014C;
constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint64_t kHeaderPointerOffset = 0x3C;
constexpr std::string_view kLibrary = "vcruntime140.dll";

// The system root when "WINDIR" is unset. Elsewhere a Windows game runs through a program loader that
// keeps its own system folder, which no fixed path names ("C:\\Windows" would be a relative name in
// the working folder): without "WINDIR" that probe is skipped, and a library not beside the game passes.
#ifdef _WIN32
constexpr std::optional<std::string_view> kDefaultSystemRoot = "C:\\Windows";
#else
constexpr std::optional<std::string_view> kDefaultSystemRoot = std::nullopt;
#endif

bool read_exact(const UniqueFd& fd, std::uint64_t offset, std::span<std::byte> out) {
  std::size_t used = 0;
  while (used < out.size()) {
    auto got = read_some_at(fd, offset + used, out.subspan(used));
    if (!got || *got == 0) return false;
    used += *got;
  }
  return true;
}

std::uint32_t little_endian(std::span<const std::byte> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[i]);
  return value;
}

// The PE machine field, or nothing when the file is no PE executable we can read.
std::optional<std::uint16_t> pe_machine(const std::filesystem::path& exe) {
  auto fd = open_fd(exe, {Access::Read, OpenFlag::NonBlocking});
  if (!fd) return std::nullopt;
  std::array<std::byte, 4> pointer{};
  if (!read_exact(*fd, kHeaderPointerOffset, pointer)) return std::nullopt;
  std::array<std::byte, 6> header{};
  if (!read_exact(*fd, little_endian(pointer), header)) return std::nullopt;
  const std::array<std::byte, 4> signature{std::byte{'P'}, std::byte{'E'}, std::byte{0}, std::byte{0}};
  if (!std::equal(signature.begin(), signature.end(), header.begin())) return std::nullopt;
  return static_cast<std::uint16_t>(little_endian(std::span(header).subspan(4, 2)));
}

// Exists (links followed) and is not a directory.
bool is_present_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool is_folder_here(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

AppError missing(std::string message, bool x64) {
  AppError error = app_error(ErrorKind::MissingRuntime, std::move(message));
  error.code = x64 ? "VCRUNTIME_MISSING_X64" : "VCRUNTIME_MISSING_X86";
  return error;
}

}  // namespace

Result<void> check_vc_runtime(const std::filesystem::path& game_exe, const EnvSource& env) {
  if (auto simulated = env.get(kSimulateMissingRuntime); simulated && is_valid_utf8(*simulated))
    return std::unexpected(
        missing("VCRUNTIME140.dll is missing (simulated)", ascii::equal_ignoring_case(*simulated, "x64")));

  const auto machine = pe_machine(game_exe);
  if (!machine || (*machine != kMachineX86 && *machine != kMachineX64)) return {};
  if (is_present_file(game_exe.parent_path() / kLibrary)) return {};

  auto windir = env.get("WINDIR");
  if (!windir && !kDefaultSystemRoot) return {};
  const std::filesystem::path root = path_from_utf8(windir ? std::string_view(*windir) : *kDefaultSystemRoot);
  std::filesystem::path system = root / "System32";
  if (*machine == kMachineX86 && is_folder_here(root / "SysWOW64")) system = root / "SysWOW64";
  if (is_present_file(system / kLibrary)) return {};
  return std::unexpected(missing("VCRUNTIME140.dll is missing", *machine == kMachineX64));
}

}  // namespace ql
