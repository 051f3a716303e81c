#pragma once
// A certificate authority made for a test, and the certificates for 127.0.0.1 it issues.
#include <filesystem>
#include <memory>
#include <string>

#include <openssl/types.h>

namespace ql::test {

class TestCa {
 public:
  explicit TestCa(const std::string& name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority's certificate.
  std::string pem() const;
  std::string der() const;
  void write_pem(const std::filesystem::path& file) const;
  // Its file name in a hashed certificate folder: the subject's hash and ".0".
  std::string hashed_name() const;

  // Gives `server` a fresh key and a certificate for 127.0.0.1 (the address as its alternative name,
  // for server use) that this authority signed.
  void issue_server_certificate(SSL_CTX* server) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

}  // namespace ql::test
