#include "shell/updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "lib/ascii.hpp"

namespace ql::shell::updater {
namespace {

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool numeric(std::string_view id) { return !id.empty() && std::ranges::all_of(id, ascii::is_digit); }

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of the pre-release may not have
// a leading zero.
bool is_identifier_list(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  for (const auto part : split_dots(text)) {
    if (part.empty()) return false;
    if (part.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
        std::string_view::npos)
      return false;
    if (numeric_without_leading_zero && numeric(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

// Numeric identifiers compare as numbers (no leading zeros, so a longer one is larger) and rank below
// alphanumeric ones, which compare as ASCII.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = numeric(a);
  const bool bn = numeric(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

std::expected<SemVer, std::string> parse_version(std::string_view text, LeadingV leading_v) {
  auto fail = [&] { return std::unexpected("not a semantic version: \"" + std::string(text) + "\""); };
  SemVer version;
  std::string_view core = leading_v == LeadingV::Allowed && text.starts_with('v') ? text.substr(1) : text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!is_identifier_list(version.build, false)) return fail();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!is_identifier_list(version.pre_release, true)) return fail();
    core = core.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail();
    auto part = core.substr(0, dot);
    if (!numeric(part) || (part.size() > 1 && part[0] == '0')) return fail();
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
    if (error != std::errc() || end != part.data() + part.size()) return fail();
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return version;
}

int compare_versions(const SemVer& a, const SemVer& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  const auto ia = split_dots(a.pre_release);
  const auto ib = split_dots(b.pre_release);
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i)
    if (int c = compare_identifier(ia[i], ib[i])) return c;
  return three_way(ia.size(), ib.size());
}

}  // namespace ql::shell::updater
