#pragma once
// Minisign signatures of launcher update packages, checked with OpenSSL: Ed25519 over the package for
// the legacy "Ed" form, over its BLAKE2b-512 hash for the prehashed "ED" form, and the global signature
// over the signature and its trusted comment. Keys and signatures travel as the base64 text of their
// whole minisign file.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/fd.hpp"

namespace ql::shell::updater {

template <class T>
using Outcome = std::expected<T, std::string>;

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict base64 (standard alphabet, padded, no blanks); nothing when the text is not base64.
std::optional<std::string> decode_base64(std::string_view text);

Outcome<PublicKey> parse_public_key(std::string_view base64_text);
Outcome<Signature> parse_signature(std::string_view base64_text);

// Verifies a signature over `data` (the whole package in memory, or its BLAKE2b-512 hash for the
// prehashed form, see `verify_file`). Checks the key id, the signature and the global signature.
Outcome<void> verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// Verifies `signature` over the bytes of the open file (read from its start); answers the trusted
// comment. A file longer than `max_bytes` is refused.
Outcome<std::string> verify_fd(std::string_view pubkey_base64, std::string_view signature_base64, const UniqueFd& fd,
                               std::uint64_t max_bytes);
Outcome<std::string> verify_file(std::string_view pubkey_base64, std::string_view signature_base64,
                                 const std::filesystem::path& file, std::uint64_t max_bytes);
// `verify_fd`, and the trusted comment must name `version`: an older package signed for another version
// is refused under a newer number.
Outcome<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64, const UniqueFd& fd,
                             std::string_view version, std::uint64_t max_bytes);

// Whether the trusted comment names `version` in a "version:<version>" item; a leading "v" on either
// side is ignored, the versions compare as semantic versions.
bool names_version(std::string_view trusted_comment, std::string_view version);
// Whether the trusted comment holds any "version:" item.
bool names_any_version(std::string_view trusted_comment);

}  // namespace ql::shell::updater
