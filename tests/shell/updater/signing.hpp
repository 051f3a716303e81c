#pragma once
// Key pairs and signatures for the self-updater's tests, made by Debian's minisign in a test's own
// folder: no signing secret lives in the repository.
#include <filesystem>
#include <string>
#include <string_view>

namespace ql::test {

struct KeyPair {
  std::filesystem::path secret_key;
  std::string pubkey;  // base64 of the public-key file, as the updater takes it
};

KeyPair make_key_pair(const std::filesystem::path& folder, const std::string& name);

// The base64 text of the signature file minisign writes for `file`.
std::string sign_file(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted_comment,
                      bool legacy = false);

std::string base64(std::string_view bytes);
std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, std::string_view bytes);

}  // namespace ql::test
