#include "commands/utils/install_dir/install_paths.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "lib/ascii.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "lib/windows_names.hpp"

namespace ql {
namespace {

bool is_separator(char c, PathFlavour flavour) { return c == '/' || (flavour == PathFlavour::Windows && c == '\\'); }

// The length of a Windows path's prefix: "C:", "\\server\share", "\\?\..." or "\\.\..." up to the
// component that follows; 0 when there is none.
std::size_t windows_prefix_length(std::string_view p) {
  constexpr auto flavour = PathFlavour::Windows;
  if (p.size() >= 2 && ascii::is_alpha(p[0]) && p[1] == ':') return 2;
  if (p.size() >= 2 && is_separator(p[0], flavour) && is_separator(p[1], flavour)) {
    std::size_t at = 2;
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_separator(p[3], flavour)) {
      at = 4;
      // A verbatim drive ("\\?\C:") or the first component (the device or "UNC").
      if (p.size() >= at + 2 && ascii::is_alpha(p[at]) && p[at + 1] == ':') return at + 2;
    }
    // The server (or device) and the share: two components.
    for (int component = 0; component < 2; ++component) {
      while (at < p.size() && !is_separator(p[at], flavour)) ++at;
      if (component == 0 && at < p.size()) ++at;
    }
    return at;
  }
  return 0;
}

}  // namespace

std::string lexically_normal_path(std::string_view path, PathFlavour flavour) {
  const char separator = flavour == PathFlavour::Windows ? '\\' : '/';
  const std::size_t prefix = flavour == PathFlavour::Windows ? windows_prefix_length(path) : 0;
  std::string out(path.substr(0, prefix));
  for (char& c : out)
    if (is_separator(c, flavour)) c = separator;
  const bool rooted = prefix < path.size() && is_separator(path[prefix], flavour);

  std::vector<std::string_view> names;
  std::size_t at = prefix;
  while (at < path.size()) {
    while (at < path.size() && is_separator(path[at], flavour)) ++at;
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end], flavour)) ++end;
    const std::string_view name = path.substr(at, end - at);
    at = end;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
      } else if (!rooted) {
        names.push_back(name);
      }  // above the root is the root
      continue;
    }
    names.push_back(name);
  }

  if (rooted) out += separator;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += separator;
    out += names[i];
  }
  return out;
}

bool is_absolute_path(std::string_view path, PathFlavour flavour) {
  if (flavour == PathFlavour::Posix) return !path.empty() && path.front() == '/';
  if (path.size() >= 3 && ascii::is_alpha(path[0]) && path[1] == ':' && is_separator(path[2], flavour)) return true;
  // UNC ("\\server\share"), verbatim ("\\?\") and device ("\\.\") paths all start with two separators
  // and a name.
  return path.size() >= 3 && is_separator(path[0], flavour) && is_separator(path[1], flavour) &&
         !is_separator(path[2], flavour);
}

Result<std::string> require_absolute_path(std::string_view text, PathFlavour flavour) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (!is_absolute_path(trimmed, flavour))
    return std::unexpected(app_error(ErrorKind::InvalidPath, std::string(kNotAbsoluteMessage)));
  return std::string(trimmed);
}

std::string ensure_product_folder(std::string_view path, PathFlavour flavour) {
  const std::size_t prefix = flavour == PathFlavour::Windows ? windows_prefix_length(path) : 0;
  std::size_t end = path.size();
  while (end > prefix && is_separator(path[end - 1], flavour)) --end;
  std::size_t begin = end;
  while (begin > prefix && !is_separator(path[begin - 1], flavour)) --begin;
  const std::string_view last = path.substr(begin, end - begin);
  const bool is_name = !last.empty() && last != "." && last != "..";
  if (is_name && ascii::equal_ignoring_case(last, kProductFolderName)) return std::string(path);

  std::string out(path);
  if (out.empty() || !is_separator(out.back(), flavour)) out += flavour == PathFlavour::Windows ? '\\' : '/';
  out += kProductFolderName;
  return out;
}

Result<std::string> normalize_install_dir(std::string_view text, PathFlavour flavour) {
  const auto absolute = QL_TRY(require_absolute_path(text, flavour));
  // Normal before the name test: "/x/quillomarch/.." is "/x", and a stored "." or ".." would run
  // through folders that a move may remove.
  const std::string normal = lexically_normal_path(absolute, flavour);
  if (flavour == PathFlavour::Windows) {
    // A device name opens the device, and a trailing dot or blank is dropped: the game would land in
    // another folder than the one stored, or in none.
    std::size_t at = windows_prefix_length(normal);
    while (at < normal.size()) {
      const std::size_t end = std::min(normal.find('\\', at), normal.size());
      if (windows_alters_name(std::string_view(normal).substr(at, end - at)))
        return std::unexpected(app_error(ErrorKind::InvalidPath, std::string(kReservedNameMessage)));
      at = end + 1;
    }
  }
  return utf8_lossy(ensure_product_folder(normal, flavour));
}

bool has_game_executable(const std::filesystem::path& env_folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(env_folder / "game.exe", ec);
}

}  // namespace ql
