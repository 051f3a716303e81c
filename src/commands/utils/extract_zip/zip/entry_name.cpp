#include "commands/utils/extract_zip/zip/entry_name.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "lib/ascii.hpp"
#include "lib/utf8.hpp"
#include "lib/windows_names.hpp"

namespace ql::zip {
namespace {

constexpr std::array<char16_t, 128> kCp437High{{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
}};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Calls `visit` with each non-empty component; stops early when it returns false.
template <class F>
bool for_each_component(std::string_view name, F visit) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (end > start && !visit(name.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// A name part the file system cannot hold would fail the whole extraction: 255 bytes on Linux, 255
// UTF-16 units on Windows.
bool longer_than_the_system_writes(std::string_view part) {
#ifdef _WIN32
  return utf16_length(part) > kMaxNamePart;
#else
  return part.size() > kMaxNamePart;
#endif
}

}  // namespace

std::string decode_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{kCp437High[b - 0x80]});
  }
  return out;
}

std::string decode_entry_name(std::string_view raw, bool utf8_flag) {
  return utf8_flag ? utf8_lossy(raw) : decode_cp437(raw);
}

bool is_folder_name(std::string_view name) { return !name.empty() && is_separator(name.back()); }

bool is_safe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (!name.empty() && is_separator(name.front())) return false;
  if (name.size() >= 2 && ascii::is_alpha(name[0]) && name[1] == ':') return false;
  long depth = 0;
  return for_each_component(name, [&](std::string_view part) {
    if (part == ".") return true;
    if (part == "..") return --depth >= 0;
    // Windows drops a trailing dot or blank ("meta.txt." is "meta.txt"), reads ':' as a stream or drive,
    // "nul.txt" as a device and '*' as a wildcard, and refuses control characters: such a name would
    // land on another file than the one it names, a launcher file among them, or on no file at all.
    if (windows_alters_name(part)) return false;
    if (longer_than_the_system_writes(part)) return false;
    return ++depth <= kMaxEntryDepth;
  });
}

std::optional<std::string> resolve_entry_name(std::string_view name) {
  if (!is_safe_entry_name(name)) return std::nullopt;
  std::vector<std::string_view> parts;
  for_each_component(name, [&](std::string_view part) {
    if (part == "..") {
      parts.pop_back();  // the safe-name test guarantees a component to drop
    } else if (part != ".") {
      parts.push_back(part);
    }
    return true;
  });
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '/';
    out.append(part);
  }
  return out;
}

std::string printable_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return out;
}

bool is_launcher_file(std::string_view relative) {
  const std::string name = ascii::lower(relative);
  return name == "meta.txt" || name == "game.zip" || name == "game.zip.part" || name == "game.zip.part.url";
}

}  // namespace ql::zip
