// quillomarch-verify PUBKEY FILE SIGNATURE
// PUBKEY and SIGNATURE are the base64 texts of a minisign public-key file and signature file, as the
// update manifest carries them. Prints "verified" and exits 0, or prints the refusal and exits 1. The
// arguments are read as UTF-8 (on Windows from the wide command line: the narrow one is in the ANSI
// code page, which cannot hold every path).
#include <cstdio>
#include <string>

#include "lib/path_text.hpp"
#include "platform/self_process.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"

int main() {
  const auto arguments = ql::platform::current_arguments();
  if (!arguments) {
    std::fprintf(stderr, "quillomarch-verify: cannot read the process's arguments: %s\n",
                 arguments.error().message().c_str());
    return 2;
  }
  const auto& args = *arguments;
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: quillomarch-verify PUBKEY FILE SIGNATURE\n");
    return 2;
  }
  namespace up = ql::shell::updater;
  auto comment = up::verify_file(args[1], args[3], ql::path_from_utf8(args[2]), up::kMaxPackageBytes);
  if (comment && !up::names_any_version(*comment))
    comment = std::unexpected(std::string("the signature's trusted comment names no version"));
  if (!comment) {
    std::printf("%s\n", comment.error().c_str());
    return 1;
  }
  std::printf("verified\n");
  return 0;
}
