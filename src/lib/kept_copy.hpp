#pragma once
// Where a file the launcher could not use is kept for the player before a new one takes its place (the
// settings file that does not parse, a ".gameopts" that cannot be read). One copy never replaces another
// while there is room: the first is "<name>.bad", later ones "<name>.bad.2" up to the bound.
#include <filesystem>
#include <optional>

namespace ql {

inline constexpr int kMaxKeptCopies = 10;

// The first of `first`, first + ".2" ... first + ".10" where nothing stands; once all are taken, the
// one written longest ago that is not a folder (it makes room for the newer copy). Nothing when every
// name is taken by a folder.
std::optional<std::filesystem::path> kept_copy_path(const std::filesystem::path& first);

}  // namespace ql
