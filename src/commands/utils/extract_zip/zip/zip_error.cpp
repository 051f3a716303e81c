#include "commands/utils/extract_zip/zip/zip_error.hpp"

namespace ql::zip {

std::string ZipError::describe() const {
  switch (kind) {
    case Kind::Invalid:
      return "invalid Zip archive: " + detail;
    case Kind::Unsupported:
      return "unsupported Zip archive: " + detail;
    case Kind::Io:
      return "i/o error";
    case Kind::InvalidPassword:
      return "provided password is incorrect";
    case Kind::FileNotFound:
      return "specified file not found in archive";
  }
  return "i/o error";
}

}  // namespace ql::zip
