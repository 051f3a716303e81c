#pragma once
// Semantic versions as the self-updater compares them: precedence by major, minor, patch, then the
// pre-release identifiers (a release outranks its pre-releases); build metadata is ignored.
#include <expected>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace ql::shell::updater {

// A semantic version that may carry a leading "v" ("v0.7.2").
std::expected<SemVer, std::string> parse_version(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`.
int compare_versions(const SemVer& a, const SemVer& b);

}  // namespace ql::shell::updater
