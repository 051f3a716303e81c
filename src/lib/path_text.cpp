#include "lib/path_text.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/utf8.hpp"

namespace ql {
namespace {

using NativeChar = std::filesystem::path::value_type;

// UTF-16 to UTF-8, an unpaired surrogate becoming U+FFFD.
template <class Unit>
std::string utf16_lossy(std::basic_string_view<Unit> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    const char32_t unit = static_cast<char16_t>(units[i++]);
    char32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i < units.size() && static_cast<char16_t>(units[i]) >= 0xDC00 &&
        static_cast<char16_t>(units[i]) <= 0xDFFF) {
      code_point = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char16_t>(units[i++]) - 0xDC00);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      code_point = 0xFFFD;
    }
    append_utf8(out, code_point);
  }
  return out;
}

// Both branches must compile on both platforms, so they depend on the native character type.
template <class Char>
std::basic_string<Char> native_from_utf8(std::string_view text) {
  if constexpr (std::is_same_v<Char, char>) {
    return std::string(text);
  } else {
    // The char8_t form is decoded as UTF-8 on every platform; it must be valid for that.
    const std::string valid = utf8_lossy(text);
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(valid.data()), valid.size()))
        .native();
  }
}

template <class Char>
std::string utf8_from_native(std::basic_string_view<Char> native) {
  if constexpr (std::is_same_v<Char, char>) {
    return utf8_lossy(native);
  } else {
    return utf16_lossy(native);
  }
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool same_drive(wchar_t a, wchar_t b) { return (a | 0x20) == (b | 0x20); }

// "\\?\", "\\.\" and "\??\" (either separator where Win32 takes both): the system takes these as given.
bool is_extended_or_device(std::wstring_view path) {
  if (path.starts_with(L"\\??\\")) return true;
  return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
         is_separator(path[3]);
}

// An absolute path taken apart: its root ("C:" or "UNC\server\share") and its names with "." and ".."
// applied.
struct AbsolutePath {
  std::wstring root;
  std::vector<std::wstring> names;
};

// Appends the names of `rest` (separated by either separator) to `out`.
void add_names(AbsolutePath& out, std::wstring_view rest) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::wstring_view name = rest.substr(start, end - start);
    if (name == L"..") {
      if (!out.names.empty()) out.names.pop_back();
    } else if (!name.empty() && name != L".") {
      out.names.emplace_back(name);
    }
    start = end + 1;
  }
}

// "\\server\share\rest" (either separator) as root and rest; nothing without both names.
std::optional<std::pair<std::wstring, std::wstring_view>> split_share(std::wstring_view path) {
  std::size_t at = 2;
  std::wstring parts[2];
  for (auto& part : parts) {
    const std::size_t start = at;
    while (at < path.size() && !is_separator(path[at])) ++at;
    if (at == start) return std::nullopt;
    part = std::wstring(path.substr(start, at - start));
    if (at < path.size()) ++at;
  }
  return std::pair{L"UNC\\" + parts[0] + L"\\" + parts[1], path.substr(at)};
}

// The root and names of an absolute path: "C:\x", "\\server\share\x", or their extended forms (the current
// folder may come in one); nothing for any other path.
std::optional<AbsolutePath> parse_absolute(std::wstring_view path) {
  if (path.starts_with(L"\\\\?\\")) {
    path.remove_prefix(4);
    if (path.size() >= 4 && (path.substr(0, 4) == L"UNC\\" || path.substr(0, 4) == L"unc\\")) {
      auto share = split_share(path.substr(2));
      if (!share) return std::nullopt;
      AbsolutePath out{share->first, {}};
      add_names(out, share->second);
      return out;
    }
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (is_extended_or_device(path)) return std::nullopt;
    auto share = split_share(path);
    if (!share) return std::nullopt;
    AbsolutePath out{share->first, {}};
    add_names(out, share->second);
    return out;
  }
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && is_separator(path[2])) {
    AbsolutePath out{std::wstring{path[0], L':'}, {}};
    add_names(out, path.substr(3));
    return out;
  }
  return std::nullopt;
}

// `path` made absolute against `current` as Win32 would, as text; nothing where that cannot be done here.
std::optional<AbsolutePath> make_absolute(std::wstring_view path, std::wstring_view current) {
  if (auto absolute = parse_absolute(path)) return absolute;
  const bool drive_relative = path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':';
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return std::nullopt;  // a bad share
  auto base = parse_absolute(current);
  if (!base) return std::nullopt;
  if (drive_relative) {
    // "C:x" is relative to that drive's own current folder, which is this one only on its drive.
    if (base->root.size() != 2 || !same_drive(base->root[0], path[0])) return std::nullopt;
    path.remove_prefix(2);
  } else if (!path.empty() && is_separator(path[0])) {
    base->names.clear();  // "\x": from the current folder's root
  }
  add_names(*base, path);
  return base;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) { return native_from_utf8<NativeChar>(text); }

std::string path_to_utf8(const std::filesystem::path& path) {
  return utf8_from_native(std::basic_string_view<NativeChar>(path.native()));
}

std::wstring extended_length_path(std::wstring_view path, std::wstring_view current_folder) {
  if (is_extended_or_device(path)) return std::wstring(path);
  auto absolute = make_absolute(path, current_folder);
  if (!absolute) return std::wstring(path);
  // Win32 drops the last name's trailing dots and spaces, unless the path ends in a separator (or in
  // "." or "..", which name a folder).
  std::size_t last_start = path.size();
  while (last_start > 0 && !is_separator(path[last_start - 1])) --last_start;
  std::wstring_view last_given = path.substr(last_start);
  if (last_start == 0 && last_given.size() >= 2 && last_given[1] == L':') last_given.remove_prefix(2);  // "C:x"
  if (!absolute->names.empty() && !last_given.empty() && last_given != L"." && last_given != L"..") {
    auto& last = absolute->names.back();
    while (!last.empty() && (last.back() == L'.' || last.back() == L' ')) last.pop_back();
    if (last.empty()) absolute->names.pop_back();
  }
  std::wstring normal = absolute->root;
  if (absolute->names.empty()) normal += L'\\';
  for (const auto& name : absolute->names) normal += L'\\' + name;
  if (normal.size() < kExtendedPathFrom) return std::wstring(path);
  return L"\\\\?\\" + normal;
}

}  // namespace ql
