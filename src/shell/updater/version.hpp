#pragma once
// Semantic versions: the one strict parser (no leading zeros, optional "-pre" and "+build"), and
// precedence as the self-updater compares them: by major, minor, patch, then the pre-release
// identifiers (a release outranks its pre-releases); build metadata is ignored.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ql::shell::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Whether one "v" may stand before the version: manifests and signatures write "v0.7.2", the build's
// own version never does.
enum class LeadingV { Refused, Allowed };

std::expected<SemVer, std::string> parse_version(std::string_view text, LeadingV leading_v);

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`.
int compare_versions(const SemVer& a, const SemVer& b);

}  // namespace ql::shell::updater
