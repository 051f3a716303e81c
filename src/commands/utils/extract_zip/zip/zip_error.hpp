#pragma once
// How the ZIP reader describes what it refuses. Extraction puts "Invalid archive: " in front of describe().
#include <string>

namespace ql::zip {

struct ZipError {
  enum class Kind {
    Invalid,      // a damaged archive
    Unsupported,  // a feature the reader refuses
    Io,           // a read or seek failure of the archive file
    InvalidPassword,
    FileNotFound,
  };
  Kind kind = Kind::Invalid;
  std::string detail;

  std::string describe() const;

  static ZipError invalid(std::string detail) { return {Kind::Invalid, std::move(detail)}; }
  static ZipError unsupported(std::string detail) { return {Kind::Unsupported, std::move(detail)}; }
  static ZipError io() { return {Kind::Io, {}}; }
};

}  // namespace ql::zip
