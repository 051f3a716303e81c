#pragma once
// A path with "." and ".." in it, resolved the way the system resolves it when it opens the path.
// Linux and Win32 each have their side: on POSIX ".." steps back from where a link led, not from the
// link's own name, so "/a/link/../y" may lie far from "/a/y"; Win32 takes "." and ".." away as text
// before the file system sees the name.
#include <filesystem>

#include "lib/fd.hpp"

namespace ql {

// The path with no "." or ".." left, naming what the system would reach through `path`. On POSIX the
// part up to the last ".." must exist (its links are resolved); the rest is taken as text.
SysResult<std::filesystem::path> resolve_dot_components(const std::filesystem::path& path);

}  // namespace ql
