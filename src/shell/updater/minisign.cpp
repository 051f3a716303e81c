/*
 * Reads minisign public-key and signature files and checks an update package against them with
 * OpenSSL, then ties the signed trusted comment to a version. Both kinds of file arrive as base64
 * of the whole file text. They are decoded, split into lines, and their inner base64 lines are cut
 * at fixed byte offsets. verify_fd parses both files, then streams the package from offset 0. It
 * feeds either a BLAKE2b-512 hash (the "ED" form) or an in-memory copy (the "Ed" form) to
 * verify_signature. verify_package then also requires a matching "version:" item in the
 * now-verified trusted comment.
 */
#include "shell/updater/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lib/fd.hpp"
#include "lib/path_text.hpp"
#include "lib/try.hpp"
#include "platform/tls_trust.hpp"
#include "shell/updater/version.hpp"

namespace ql::shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Two algorithm bytes, an 8-byte key id and a 32-byte Ed25519 key, which parse_public_key copies
// from offsets 0, 2 and 10.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
// Same layout as a key line, but with a 64-byte signature after the key id.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kReadChunk = 64 * 1024;

// Only the standard alphabet maps to 0..63; '=', '-', '_', blanks and any other byte give -1,
// which decode_base64 refuses.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The file's lines: each ends in "\n" (the last one may not); a "\r" before it is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives "a" and "b", with no empty last line, because the loop stops once
  // the text is used up. "a\n\n" gives "a" and "", so an extra blank line changes the line count
  // the parsers demand.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  // Any setup failure returns false, so it is reported exactly like a signature that does not
  // verify.
  PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), &EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// The item's value in a trusted comment made of blank- or tab-separated "name:value" items.
std::vector<std::string_view> version_items(std::string_view comment) {
  constexpr std::string_view kItem = "version:";
  std::vector<std::string_view> values;
  while (!comment.empty()) {
    // Example: "timestamp:1 version:v1.2.0\tfile:x" yields ["v1.2.0"]. An item only counts when
    // "version:" starts it, and every such item is kept.
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto end = comment.find_first_of(" \t");
    const std::string_view item = comment.substr(0, end);
    if (item.starts_with(kItem)) values.push_back(item.substr(kItem.size()));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return values;
}

Outcome<std::string> decode_file(std::string_view base64_text, std::string_view what) {
  auto text = decode_base64(base64_text);
  if (!text) return std::unexpected("the " + std::string(what) + " is not valid base64");
  return std::move(*text);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Unpadded text is refused by the length check. An empty text passes the loop untouched and
  // decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' is accepted only in the third or fourth place of the last quartet. "AA=A" is refused
      // on the 'A' after padding, and "A===" on the '=' in second place, which base64_value
      // rejects.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[j] = base64_value(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Example "QQ==": 16<<18 gives 0x400000, so one byte 0x40 is emitted. "QR==" gives 0x411000,
    // whose low 16 bits 0x1000 are not zero, so it is refused.
    const unsigned bits = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    // Bits that padding drops must be zero, so each text has one decoding.
    if ((pad == 1 && (bits & 0xff) != 0) || (pad == 2 && (bits & 0xffff) != 0)) return std::nullopt;
    out.push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

Outcome<PublicKey> parse_public_key(std::string_view base64_text) {
  // An untrusted comment line, then the key line; exactly two lines.
  const std::string text = QL_TRY(decode_file(base64_text, "public key"));
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the public key must be a minisign public-key file of two lines"));
  const auto raw = decode_base64(lines[1]);
  if (!raw) return std::unexpected(std::string("the public key's key line is not valid base64"));
  if (raw->size() != kKeyBytes) return std::unexpected(std::string("the public key's key line has the wrong length"));
  // Only "Ed" is accepted for a key; the key has no prehashed variant.
  if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("the public key is not an Ed25519 key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

Outcome<Signature> parse_signature(std::string_view base64_text) {
  const std::string text = QL_TRY(decode_file(base64_text, "signature"));
  const auto lines = lines_of(text);
  // Untrusted comment, signature line, trusted comment, global signature, in that order.
  if (lines.size() != 4)
    return std::unexpected("the signature must be a minisign signature file of four lines, not " +
                           std::to_string(lines.size()));
  if (!lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the signature's first line is not an untrusted comment"));
  if (!lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature's third line is not a trusted comment"));

  const auto raw = decode_base64(lines[1]);
  if (!raw) return std::unexpected(std::string("the signature line is not valid base64"));
  if (raw->size() != kSignatureBytes) return std::unexpected(std::string("the signature line has the wrong length"));
  Signature signature;
  // "ED" marks the prehashed form and "Ed" the legacy form; any other two bytes are refused.
  if (raw->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("the signature uses an unknown algorithm"));
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), raw->data() + 10, signature.signature.size());
  // Kept byte for byte after the prefix, because the global signature is later checked over
  // exactly these bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));

  const auto global = decode_base64(lines[3]);
  if (!global) return std::unexpected(std::string("the global signature is not valid base64"));
  // The global line holds only a 64-byte signature, with no algorithm or key id.
  if (global->size() != signature.global_signature.size())
    return std::unexpected(std::string("the global signature has the wrong length"));
  std::memcpy(signature.global_signature.data(), global->data(), global->size());
  return signature;
}

Outcome<void> verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  if (!platform::prepare_tls_library()) return std::unexpected(std::string("OpenSSL cannot be set up"));
  // Compared before any cryptography, so a package signed with a different key gets its own
  // message rather than a failed verification.
  if (key.key_id != signature.key_id)
    return std::unexpected(std::string("the package is signed with another key than the launcher's"));
  if (!ed25519_verify(key, signature.signature, data))
    return std::unexpected(std::string("the package's signature does not verify"));
  // The trusted comment is bound to this signature: the global signature covers both.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, signature.global_signature, global_message))
    return std::unexpected(std::string("the signature's trusted comment does not verify"));
  return {};
}

Outcome<std::string> verify_fd(std::string_view pubkey_base64, std::string_view signature_base64, const UniqueFd& fd,
                               std::uint64_t max_bytes) {
  const PublicKey key = QL_TRY(parse_public_key(pubkey_base64));
  const Signature signature = QL_TRY(parse_signature(signature_base64));

  if (!platform::prepare_tls_library()) return std::unexpected(std::string("OpenSSL cannot be set up"));
  MdCtx hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The context is created for both forms but initialised only for the prehashed one. The legacy
  // path never touches it.
  if (signature.prehashed && (!hash || EVP_DigestInit_ex(hash.get(), EVP_blake2b512(), nullptr) != 1))
    return std::unexpected(std::string("BLAKE2b-512 is not available"));
  // The legacy form signs the whole package in one piece, so it is held in memory (bounded by max_bytes).
  std::vector<std::uint8_t> whole;
  std::vector<std::byte> chunk(kReadChunk);
  std::uint64_t offset = 0;
  while (true) {
    // Reads at an explicit offset, so the descriptor's current position does not matter. A read of
    // 0 bytes ends the file.
    auto got = read_some_at(fd, offset, chunk);
    if (!got) return std::unexpected("cannot read the package: " + got.error().message());
    if (*got == 0) break;
    offset += *got;
    // Checked after each chunk is counted: a file of exactly max_bytes passes, while one more byte
    // is refused before that chunk is hashed or stored.
    if (offset > max_bytes) return std::unexpected(std::string("the package is too large"));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
    if (signature.prehashed) {
      if (EVP_DigestUpdate(hash.get(), bytes, *got) != 1) return std::unexpected(std::string("hashing failed"));
    } else {
      whole.insert(whole.end(), bytes, bytes + *got);
    }
  }
  if (signature.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    // BLAKE2b-512 must yield exactly 64 bytes; the signature is then checked over this digest, not
    // over the file.
    if (EVP_DigestFinal_ex(hash.get(), digest.data(), &length) != 1 || length != digest.size())
      return std::unexpected(std::string("hashing failed"));
    QL_TRY(verify_signature(key, signature, digest));
  } else {
    QL_TRY(verify_signature(key, signature, whole));
  }
  // The comment is answered only after both signatures verify, so callers may trust its contents.
  return signature.trusted_comment;
}

Outcome<std::string> verify_file(std::string_view pubkey_base64, std::string_view signature_base64,
                                 const std::filesystem::path& file, std::uint64_t max_bytes) {
  auto fd = open_fd(file, {Access::Read});
  // Open failures carry the path and the system message; everything after is left to verify_fd.
  if (!fd) return std::unexpected("cannot open " + path_to_utf8(file) + ": " + fd.error().message());
  return verify_fd(pubkey_base64, signature_base64, *fd, max_bytes);
}

Outcome<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64, const UniqueFd& fd,
                             std::string_view version, std::uint64_t max_bytes) {
  const std::string comment = QL_TRY(verify_fd(pubkey_base64, signature_base64, fd, max_bytes));
  // The version is matched only in a comment whose global signature has already verified.
  if (!names_version(comment, version))
    return std::unexpected("the signature's trusted comment does not name version " + std::string(version));
  return {};
}

bool names_version(std::string_view trusted_comment, std::string_view version) {
  // A requested version that does not parse never matches anything.
  const auto wanted = parse_version(version, LeadingV::Allowed);
  if (!wanted) return false;
  for (const auto value : version_items(trusted_comment)) {
    const auto named = parse_version(value, LeadingV::Allowed);
    // Parsed versions are compared, so "v1.2.0" matches "1.2.0". An unparsable item is skipped,
    // and the loop goes on to later items.
    if (named && *named == *wanted) return true;
  }
  return false;
}

// Any "version:" item counts here, even one whose value is empty or does not parse.
bool names_any_version(std::string_view trusted_comment) { return !version_items(trusted_comment).empty(); }

}  // namespace ql::shell::updater
