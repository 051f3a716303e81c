// quillomarch-verify PUBKEY FILE SIGNATURE
// PUBKEY and SIGNATURE are the base64 texts of a minisign public-key file and signature file, as the
// update manifest carries them. Prints "verified" and exits 0, or prints the refusal and exits 1.
#include <cstdio>
#include <string>

#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: quillomarch-verify PUBKEY FILE SIGNATURE\n");
    return 2;
  }
  namespace up = ql::shell::updater;
  auto comment = up::verify_file(argv[1], argv[3], argv[2], up::kMaxPackageBytes);
  if (comment && !up::names_any_version(*comment))
    comment = std::unexpected(std::string("the signature's trusted comment names no version"));
  if (!comment) {
    std::printf("%s\n", comment.error().c_str());
    return 1;
  }
  std::printf("verified\n");
  return 0;
}
