// Extracts ARCHIVE into DEST and records VERSION, as the download does. On failure the error's JSON
// form goes to standard error and the exit code is 1.
#include <cstdio>
#include <string>

#include "commands/utils/extract_zip/extract_archive.hpp"
#include "lib/app_error.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE DEST VERSION\n", argc > 0 ? argv[0] : "quillomarch-extract");
    return 2;
  }
  auto result = ql::extract_archive(argv[1], argv[2], argv[3]);
  if (!result) {
    const std::string json = ql::serialize_app_error(result.error()).dump();
    std::fprintf(stderr, "%s\n", json.c_str());
    return 1;
  }
  return 0;
}
