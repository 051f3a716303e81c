#pragma once
// Entry names: decoding the stored bytes, telling folders from files, and the test that keeps every
// extracted path inside the destination.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ql::zip {

// Bytes 0x80-0xFF through code page 437; lower bytes are ASCII.
std::string decode_cp437(std::string_view bytes);
// UTF-8 when general-purpose bit 11 is set (invalid sequences become U+FFFD), else code page 437.
std::string decode_entry_name(std::string_view raw, bool utf8_flag);

// A folder exactly when the name ends in "/" or "\".
bool is_folder_name(std::string_view name);

// The deepest an entry may reach, in components below the destination (its own name included), as
// the safe-name test's depth counter counts them. Real games stay far below; a crafted archive would
// otherwise make the extraction walk and hold open one folder per component.
inline constexpr long kMaxEntryDepth = 128;

// The name read as a Windows path ("/" and "\" both separate): refused when it holds a NUL, starts
// with a separator or a drive prefix ("C:"), when ".." would climb above the top, when it reaches
// deeper than kMaxEntryDepth, or when a component (other than "." and "..") is one Windows would not
// write as named (windows_alters_name: a trailing dot or blank, a ':', '*', '?', '<', '>', '|', '"' or a
// control character, a device name such as "CON", "nul.txt", "COM1", "CONOUT$" or "CLOCK$"), on every
// platform alike; or when a component is longer than this system's file names (kMaxNamePart bytes on
// Linux, kMaxNamePart UTF-16 units on Windows).
inline constexpr std::size_t kMaxNamePart = 255;
bool is_safe_entry_name(std::string_view name);

// A safe name as a relative path for this platform: "\" becomes "/", and "." and ".." are resolved
// as text, so no folder is needed or left behind for them. Empty when the name resolves to the top.
// Empty optional for an unsafe name.
std::optional<std::string> resolve_entry_name(std::string_view name);

// The name for a log line: control characters (which would garble the line) become '?'.
std::string printable_name(std::string_view name);

// True when a resolved name (as resolve_entry_name gives it) is one of the launcher's own files at the
// top of the environment's folder: "meta.txt", "game.zip", "game.zip.part" or "game.zip.part.url".
// Letters compare without regard to case, as the game's file systems do.
bool is_launcher_file(std::string_view relative);

}  // namespace ql::zip
