#pragma once
// Reading the game's small files as UTF-8 text, telling "not there" apart from every other failure.
#include <filesystem>
#include <string>
#include <variant>

#include "lib/app_error.hpp"

namespace ql {

struct FileAbsent {};
struct NotUtf8 {};

// The file's text; FileAbsent when it does not exist; NotUtf8 when its bytes were read but are not
// UTF-8; an io error when it exists but cannot be read, is not a regular file, or is larger than any
// input map.
using TextRead = std::variant<std::string, FileAbsent, NotUtf8, AppError>;
TextRead read_text_file(const std::filesystem::path& path);

}  // namespace ql
