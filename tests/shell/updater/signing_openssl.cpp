// Keys and signatures in minisign's format made with OpenSSL, for the Windows build, where minisign does
// not run: Ed25519 over the file's BLAKE2b-512 (or, legacy, over the file itself), and the global
// signature over the signature and the trusted comment. The Linux suites check the verifier against
// minisign itself.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "signing.hpp"

namespace ql::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string ed25519_sign(const std::string& seed, std::string_view message) {
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                       seed.size()),
          &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != 64)
    throw std::runtime_error("Ed25519 signing failed");
  return signature;
}

std::string blake2b512(std::string_view bytes) {
  std::string digest(64, '\0');
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_blake2b512(),
                 nullptr) != 1 ||
      length != 64)
    throw std::runtime_error("BLAKE2b-512 failed");
  return digest;
}

std::string random_bytes(int count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
    throw std::runtime_error("no random bytes");
  return bytes;
}

}  // namespace

// The secret-key file holds the key id and the Ed25519 seed, raw: it never leaves the test's folder.
KeyPair make_key_pair(const std::filesystem::path& folder, const std::string& name) {
  const std::string key_id = random_bytes(8);
  const std::string seed = random_bytes(32);
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                       seed.size()),
          &EVP_PKEY_free);
  std::string public_key(32, '\0');
  std::size_t length = public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &length) != 1)
    throw std::runtime_error("no Ed25519 key");
  KeyPair pair{folder / (name + ".key"), {}};
  write_bytes(pair.secret_key, key_id + seed);
  const std::string public_file =
      "untrusted comment: minisign public key\n" + base64("Ed" + key_id + public_key) + "\n";
  write_bytes(folder / (name + ".pub"), public_file);
  pair.pubkey = base64(public_file);
  return pair;
}

std::string sign_file(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted_comment,
                      bool legacy) {
  const std::string secret = read_bytes(key.secret_key);
  const std::string key_id = secret.substr(0, 8), seed = secret.substr(8);
  const std::string content = read_bytes(file);
  const std::string signature = ed25519_sign(seed, legacy ? content : blake2b512(content));
  const std::string global = ed25519_sign(seed, signature + trusted_comment);
  const std::string text = "untrusted comment: signature from minisign secret key\n" +
                           base64((legacy ? "Ed" : "ED") + key_id + signature) +
                           "\ntrusted comment: " + trusted_comment + "\n" + base64(global) + "\n";
  auto signature_file = file;
  signature_file += ".minisig";
  write_bytes(signature_file, text);
  return base64(text);
}

}  // namespace ql::test
