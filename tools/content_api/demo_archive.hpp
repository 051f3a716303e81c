#pragma once
// The demo game's archive: a small stored ZIP made when the stand-in starts, whose programs carry
// their Unix modes, so an installed game.exe can be started.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ql::standin {

struct ArchiveFile {
  std::string name;
  std::string data;
  std::uint32_t mode = 0644;  // Unix permission bits, recorded in the central directory
};

// A stored (uncompressed) ZIP of the files, made on Unix.
std::string build_stored_zip(const std::vector<ArchiveFile>& files);

// The demo game for one channel ("release" or "beta") at one version. `game_program` is game.exe's
// bytes; empty: a small shell program that prints its version and waits a few seconds.
std::string demo_game_archive(std::string_view channel, std::string_view version, const std::string& game_program);

// Lower-case hexadecimal SHA-256.
std::string sha256_hex(std::string_view bytes);

}  // namespace ql::standin
