#pragma once
// The rules for a folder the player chooses as install base: it must be absolute, and it ends in a
// folder named "quillomarch". Both flavours are pure functions over text, so each is tested everywhere;
// the host's flavour is the one the commands use.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"

namespace ql {

enum class PathFlavour : std::uint8_t {
  Windows,  // "\" and "/" separate; absolute: a drive and a separator, UNC, verbatim or device paths
  Posix,    // "/" separates; absolute: a leading "/"
};

#ifdef _WIN32
inline constexpr PathFlavour kHostPathFlavour = PathFlavour::Windows;
#else
inline constexpr PathFlavour kHostPathFlavour = PathFlavour::Posix;
#endif

inline constexpr std::string_view kProductFolderName = "quillomarch";
inline constexpr std::string_view kNotAbsoluteMessage = "The folder must be an absolute path";
inline constexpr std::string_view kReservedNameMessage = "The folder name is not allowed on Windows";

bool is_absolute_path(std::string_view path, PathFlavour flavour);

// The trimmed text when it is absolute; invalid_path "The folder must be an absolute path" otherwise.
// The file system is not consulted.
Result<std::string> require_absolute_path(std::string_view text, PathFlavour flavour = kHostPathFlavour);

// The path unchanged when its last name is "quillomarch" (ASCII case ignored, a trailing separator
// allowed); else the path with "quillomarch" appended after the flavour's separator (none added when it
// already ends in one).
std::string ensure_product_folder(std::string_view path, PathFlavour flavour = kHostPathFlavour);

// An absolute path in its lexically normal form: "." and empty components dropped, ".." taking away the
// name before it (at the root it is dropped), separators the flavour's own, and no trailing separator
// except right after a root. The file system is not consulted.
std::string lexically_normal_path(std::string_view path, PathFlavour flavour = kHostPathFlavour);

// require_absolute_path, then lexically_normal_path, then ensure_product_folder. With the Windows
// flavour a component Windows reserves or alters ("CON", "nul.txt", "x.", "x ", "a:b") fails with
// invalid_path "The folder name is not allowed on Windows".
Result<std::string> normalize_install_dir(std::string_view text, PathFlavour flavour = kHostPathFlavour);

// The folder holds the game: "game.exe" is a file there (links followed; a folder or a dangling link
// named so does not count).
bool has_game_executable(const std::filesystem::path& env_folder);

}  // namespace ql
