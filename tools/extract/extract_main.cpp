// Extracts ARCHIVE into DEST and records VERSION, as the download does. On failure the error's JSON
// form goes to standard error and the exit code is 1. With --memory-budget it prints the peak memory
// (MiB) an extraction may reach on this machine instead. The arguments are read as UTF-8 (on Windows
// from the wide command line: the narrow one is in the ANSI code page, which cannot hold every path).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands/utils/extract_zip/zip/extract_archive.hpp"
#include "lib/app_error.hpp"
#include "lib/path_text.hpp"
#include "platform/memory.hpp"
#include "platform/self_process.hpp"

int main() {
  const auto arguments = ql::platform::current_arguments();
  if (!arguments) {
    std::fprintf(stderr, "quillomarch-extract: cannot read the process's arguments: %s\n",
                 arguments.error().message().c_str());
    return 2;
  }
  const std::vector<std::string>& args = *arguments;
  if (args.size() == 2 && args[1] == "--memory-budget") {
    std::printf("%llu\n", static_cast<unsigned long long>(
                              ql::extract_memory_budget(ql::platform::make_memory_gauge()->physical()) >> 20));
    return 0;
  }
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE DEST VERSION | --memory-budget\n", args[0].c_str());
    return 2;
  }
  ql::ExtractLimits limits;
  limits.gauge = ql::platform::make_memory_gauge();
  auto result = ql::extract_archive(ql::path_from_utf8(args[1]), ql::path_from_utf8(args[2]), args[3], limits);
  if (!result) {
    const std::string json = ql::serialize_app_error(result.error()).dump();
    std::fprintf(stderr, "%s\n", json.c_str());
    return 1;
  }
  return 0;
}
