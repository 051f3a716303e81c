#include "demo_archive.hpp"

#include <openssl/evp.h>

#include <array>

namespace ql::standin {
namespace {

std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

constexpr std::string_view kDemoProgram =
    "#!/bin/sh\n"
    "# The demo game: prints the version it was installed as and runs for a few seconds.\n"
    "here=$(dirname \"$0\")\n"
    "echo \"Quillomarch demo game $(cat \"$here/meta.txt\" 2>/dev/null)\"\n"
    "sleep \"${QUILLOMARCH_DEMO_GAME_SECONDS:-5}\"\n";

}  // namespace

std::string build_stored_zip(const std::vector<ArchiveFile>& files) {
  std::string out;
  std::string central;
  for (const auto& f : files) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(f.data);
    const auto size = static_cast<std::uint32_t>(f.data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x0800);  // UTF-8 names
    put16(out, 0);       // stored
    put32(out, 0);       // time and date
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(f.name.size()));
    put16(out, 0);
    out += f.name;
    out += f.data;

    put32(central, 0x02014b50);
    put16(central, 0x0314);  // made by Unix
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, 0);
    put32(central, 0);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(f.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, (0100000u | f.mode) << 16);  // a regular file with its permission bits
    put32(central, offset);
    central += f.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(files.size()));
  put16(out, static_cast<std::uint32_t>(files.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

std::string demo_game_archive(std::string_view channel, std::string_view version, const std::string& game_program) {
  std::vector<ArchiveFile> files;
  files.push_back({"game.exe", game_program.empty() ? std::string(kDemoProgram) : game_program, 0755});
  // A real game program starts its sibling "rubyw.exe": the demo game is both.
  if (!game_program.empty()) files.push_back({"rubyw.exe", game_program, 0755});
  files.push_back(
      {"readme.txt",
       "Quillomarch demo game, channel " + std::string(channel) + ", version " + std::string(version) + ".\n", 0644});
  // Some bulk, so the download shows progress for a moment.
  std::string levels;
  for (int i = 0; i < 40000; ++i) levels += "level " + std::to_string(i) + ": the hills of Quillomarch\n";
  files.push_back({"data/levels.txt", std::move(levels), 0644});
  return build_stored_zip(files);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace ql::standin
