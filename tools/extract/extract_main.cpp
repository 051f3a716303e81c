// Extracts ARCHIVE into DEST and records VERSION, as the download does. On failure the error's JSON
// form goes to standard error and the exit code is 1. With --memory-budget it prints the peak memory
// (MiB) an extraction may reach on this machine instead.
#include <cstdio>
#include <string>
#include <string_view>

#include "commands/utils/extract_zip/zip/extract_archive.hpp"
#include "lib/app_error.hpp"
#include "platform/memory.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--memory-budget") {
    std::printf("%llu\n",
                static_cast<unsigned long long>(ql::extract_memory_budget(ql::platform::physical_memory()) >> 20));
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE DEST VERSION | --memory-budget\n",
                 argc > 0 ? argv[0] : "quillomarch-extract");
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
